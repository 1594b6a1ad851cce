#pragma once

#include <string>

namespace httplib {
struct Response;
} // namespace httplib

// The stand-in's replies: JSON for the API, HTML for the pages, and the refusals sent before a
// request's body was read. v1 and v5 refuse in their own forms.

inline constexpr const char* kTooLarge = "The request is too large.";
inline constexpr const char* kHeadTooLarge = "The request's header fields are too large.";
inline constexpr const char* kBadChunking =
    "The request's chunked body is malformed: a chunk-size line or a line after a chunk is too long.";

void fnJsonReply(httplib::Response& res, int nStatus, const std::string& body);
// {"status": "failure", "code": nCode, "message": "..."} with the HTTP status nStatus.
void fnFail(httplib::Response& res, int nStatus, int nCode, const std::string& message);
void fnHtml(httplib::Response& res, int nStatus, const std::string& page);

// v5: the OpenAPI document's Error, {"code": nCode, "message": "..."}.
void fnFailV5(httplib::Response& res, int nStatus, int nCode, const std::string& message);
// Whether a path is v5's, whose refusals take v5's form.
bool fnIsV5Path(const std::string& path);

// A reply sent before the request body was read: the unread body would be taken for the next
// request, so the connection must end with this reply.
void fnMarkUnread(httplib::Response& res);
void fnFailUnread(httplib::Response& res, int nStatus, int nCode, const std::string& message);
void fnFailV5Unread(httplib::Response& res, int nStatus, int nCode, const std::string& message);
