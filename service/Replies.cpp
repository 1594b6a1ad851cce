/*
 * Builds the service's replies: JSON or HTML bodies with a status, and failures either in v1's
 * form through fnJsonError or in v5's bare code-and-message form. The Unread variants also force
 * the connection to close after the reply, so a body left unread is not parsed as the next
 * request.
 */
#include "service/Replies.h"

#include "service/Connection.h"
#include "service/Text.h"

#include <httplib.h>

void fnJsonReply(httplib::Response& res, int nStatus, const std::string& body)
{
    res.status = nStatus;
    res.set_content(body, "application/json; charset=utf-8");
}

void fnFail(httplib::Response& res, int nStatus, int nCode, const std::string& message)
{
    fnJsonReply(res, nStatus, fnJsonError(nCode, message));
}

void fnFailV5(httplib::Response& res, int nStatus, int nCode, const std::string& message)
{
    // The code goes in as a bare number and the message is JSON-escaped, so any quote or backslash
    // in it cannot break the object.
    fnJsonReply(res, nStatus,
                "{\"code\": " + std::to_string(nCode) + ", \"message\": \"" + fnJsonEscape(message) + "\"}");
}

bool fnIsV5Path(const std::string& path)
{
    // rfind anchored at position 0 is a prefix test: "/v5/pins" matches, "/api/v5/" does not.
    return path.rfind("/v5/", 0) == 0;
}

void fnHtml(httplib::Response& res, int nStatus, const std::string& page)
{
    res.status = nStatus;
    res.set_content(page, "text/html; charset=utf-8");
}

void fnMarkUnread(httplib::Response& res)
{
    res.set_header("Connection", "close");
    // Without a current connection, only the Connection header asks for the close.
    if (CConnection* pConnection = CConnection::fnCurrent())
        pConnection->fnMarkClose();
}

void fnFailUnread(httplib::Response& res, int nStatus, int nCode, const std::string& message)
{
    fnFail(res, nStatus, nCode, message);
    fnMarkUnread(res);
}

void fnFailV5Unread(httplib::Response& res, int nStatus, int nCode, const std::string& message)
{
    fnFailV5(res, nStatus, nCode, message);
    fnMarkUnread(res);
}
