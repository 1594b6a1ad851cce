// The v1 account and boards: who the token belongs to, a board by its user and slug, a new board.

#include "rules/Encoding.h"
#include "rules/PinService.h"
#include "service/Pages.h"
#include "service/Replies.h"
#include "service/Routes.h"
#include "service/Text.h"

#include <httplib.h>

namespace {
// The board's url joins the request's public base with "/USER/SLUG/", each segment
// percent-encoded.
void fnBoardReply(CRouteContext& context, const httplib::Request& req, httplib::Response& res, int nStatus,
                  const CBoardRow& board)
{
    fnJsonReply(res, nStatus,
                fnJsonData({{"id", std::to_string(board.m_nId)},
                            {"name", board.m_strName},
                            {"url", context.fnPublicBase(req) +
                                        fnBoardPagePath(board.m_strUserName, board.m_strSlug)}}));
}

void fnOnMe(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    // With no grant the handler returns and adds nothing to the response.
    auto grant = context.fnAuthorize(req, res, false);
    if (!grant)
        return;
    const CUserRow& user = grant->m_user;
    fnJsonReply(res, 200,
                fnJsonData({{"id", std::to_string(user.m_nId)},
                            {"username", user.m_strUserName},
                            {"first_name", user.m_strFirstName},
                            {"last_name", user.m_strLastName},
                            {"url", context.fnPublicBase(req) + fnUserPagePath(user.m_strUserName)}}));
}

void fnOnGetBoard(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    if (!context.fnAuthorize(req, res, false))
        return;
    // matches[1] and matches[2] are the user and slug captured by the route pattern registered
    // below.
    auto board = context.m_store.fnFindBoard(req.matches[1], req.matches[2]);
    if (!board)
        return fnFail(res, 404, 40, "Board not found.");
    fnBoardReply(context, req, res, 200, *board);
}

void fnOnCreateBoard(CRouteContext& context, const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader)
{
    // The upload carries the multipart boundary and the caller's grant, and is checked against
    // kMaxSmallBody before any body is read.
    auto upload = fnAcceptMultipart(context, req, res, kMaxSmallBody);
    if (!upload)
        return;
    CTextForm form;
    CMultipartParser parser(upload->m_strBoundary, form.fnCallbacks());
    // The read result is kept, not acted on, so the size check below comes first.
    bool bRead = fnFeedBody(reader, parser, kMaxSmallBody);
    // The limit is checked before malformation, so an oversize body answers 413 even when its
    // parse also failed.
    if (fnBodyOverLimit() || fnRequestTally().m_nBytesIn > kMaxSmallBody)
        return fnFailUnread(res, 413, 8, kTooLarge);
    // The body must be read, parse to a complete multipart message and repeat no field name.
    if (!bRead || !parser.fnIsComplete() || form.m_bDuplicate)
        return fnFailUnread(res, 400, 1, "The multipart body is malformed.");
    std::string name = fnGet(form.m_fields, "name");
    // The board's address comes from its name; a name whose slug is unusable is refused before the
    // store is touched.
    std::string slug = fnSlug(name);
    if (!fnIsUsableSlug(slug))
        return fnFail(res, 400, 1, "The board needs a name that can stand in an address.");
    CBoardRow board;
    // Only an existing board with that slug maps to 409; any other result goes on to the reply.
    if (context.m_store.fnCreateBoard(upload->m_grant.m_user.m_nId, slug, name,
                                      fnGet(form.m_fields, "description"), board) == ECreateBoard::Exists)
        return fnFail(res, 409, 58, "You already have a board with this name.");
    // The reply's url needs the owner's user name, which is taken from the grant.
    board.m_strUserName = upload->m_grant.m_user.m_strUserName;
    fnBoardReply(context, req, res, 201, board);
}
} // namespace

void fnAddV1BoardRoutes(httplib::Server& server, CRouteContext& context)
{
    // "/?" accepts the path with or without a trailing slash. The handlers capture context by
    // reference, so it must outlive the server's request handling.
    server.Get("/v1/me/?", [&context](const httplib::Request& req, httplib::Response& res) {
        fnOnMe(context, req, res);
    });
    // Each "[^/]+" takes one path segment, so neither user nor slug can contain a slash.
    server.Get(
        "/v1/boards/([^/]+)/([^/]+)/?",
        [&context](const httplib::Request& req, httplib::Response& res) { fnOnGetBoard(context, req, res); });
    server.Post("/v1/boards/?", [&context](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
        fnOnCreateBoard(context, req, res, reader);
    });
}
