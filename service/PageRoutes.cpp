// The web site: the landing page (the redirect URI), account and board pages, and the images.

#include "service/Pages.h"
#include "service/Replies.h"
#include "service/Routes.h"

#include <algorithm>
#include <fcntl.h>
#include <httplib.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void fnOnLandingPage(const httplib::Request& req, httplib::Response& res)
{
    // Keeps the '?' and everything after it, or nothing when there is no query.
    std::string query =
        req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?'));
    res.set_content(fnLandingPage(query), "text/html; charset=utf-8");
}

void fnOnUserPage(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    // matches[1] is the single path segment.
    auto user = context.m_store.fnFindUser(req.matches[1]);
    if (!user)
        return fnHtml(res, 404, fnErrorPage("Not found", "There is no such account."));
    // Filters the full board list down to this account's boards by user name.
    std::vector<CBoardRow> boards;
    for (auto& board : context.m_store.fnBoards())
        if (board.m_strUserName == user->m_strUserName)
            boards.push_back(board);
    fnHtml(res, 200, fnUserPage(*user, boards));
}

void fnOnBoardPage(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    // The first segment is the user name and the second is the board slug.
    auto board = context.m_store.fnFindBoard(req.matches[1], req.matches[2]);
    if (!board)
        return fnHtml(res, 404, fnErrorPage("Not found", "There is no such board."));
    fnHtml(res, 200, fnBoardPage(*board, context.m_store.fnPins(board->m_strUserName, board->m_strSlug)));
}

void fnOnImage(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    // Looks up the pin by the 64 hex characters the route captured.
    auto pin = context.m_store.fnPinByImage(req.matches[1]);
    // A missing pin and a failed open both lead to the same 404.
    int nFd = pin ? ::open(pin->m_strImagePath.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (nFd < 0)
        return fnHtml(res, 404, fnErrorPage("Not found", "There is no such image."));
    struct stat info
    {
    };
    ::fstat(nFd, &info);
    // The descriptor is shared by the provider and the release callback; httplib calls the latter
    // when the response is done, which closes it.
    auto pFd = std::make_shared<int>(nFd);
    res.set_header("Cache-Control", "max-age=86400, immutable");
    res.set_content_provider(
        static_cast<std::size_t>(info.st_size), pin->m_strContentType,
        [pFd](std::size_t nOffset, std::size_t nLength, httplib::DataSink& sink) {
            char buffer[1 << 16];
            // Reads at most 64 KiB per call at the requested offset. A read that returns nothing
            // stops the response.
            ssize_t nRead =
                ::pread(*pFd, buffer, std::min(nLength, sizeof buffer), static_cast<off_t>(nOffset));
            return nRead > 0 && sink.write(buffer, static_cast<std::size_t>(nRead));
        },
        [pFd](bool) { ::close(*pFd); });
}
} // namespace

void fnAddPageRoutes(httplib::Server& server, CRouteContext& context)
{
    // httplib tries handlers in the order they are added, so this route and "/en/" come before the
    // catch-all one- and two-segment routes that would also match them.
    server.Get("/images/([0-9a-f]{64})", [&context](const httplib::Request& req, httplib::Response& res) {
        fnOnImage(context, req, res);
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/en/"); });
    server.Get("/en/?", fnOnLandingPage);
    // Any other one or two names are an account's or a board's page.
    server.Get("/([^/]+)/?", [&context](const httplib::Request& req, httplib::Response& res) {
        fnOnUserPage(context, req, res);
    });
    server.Get("/([^/]+)/([^/]+)/?", [&context](const httplib::Request& req, httplib::Response& res) {
        fnOnBoardPage(context, req, res);
    });
}
