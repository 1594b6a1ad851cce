// The v5 account and boards: who the token belongs to, the account's boards page by page, a new
// board. Replies as the OpenAPI document's Account, Board and the boards list's paged object;
// refusals as its Error.

#include "service/Replies.h"
#include "service/Routes.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {
using json = nlohmann::ordered_json;

// Page size used when the request has no page_size parameter; any given value must fall from 1 to
// kMaxPageSize.
constexpr std::size_t kDefaultPageSize = 25; // the document's page_size default
constexpr std::size_t kMaxPageSize = 250;

// The privacies a board may be created with, and the single values the listing's privacy filter
// takes besides ALL and PUBLIC_AND_SECRET.
const std::set<std::string> kPrivacies = {"PUBLIC", "PROTECTED", "SECRET"};

// Builds the Board object for both the listing and the create reply: counts the store does not
// keep are fixed at 0, and is_ads_only is always false because creation refuses any other value.
json fnBoardJson(const CBoardRow& board)
{
    // Ids go out as decimal strings rather than JSON numbers.
    return {{"id", std::to_string(board.m_nId)},
            {"created_at", fnDateTime(board.m_nCreated)},
            {"board_pins_modified_at", fnDateTime(board.m_nPinsModified)},
            {"name", board.m_strName},
            {"description", board.m_strDescription},
            {"collaborator_count", 0},
            {"pin_count", board.m_nPinCount},
            {"follower_count", 0},
            {"owner", {{"username", board.m_strUserName}}},
            {"privacy", board.m_strPrivacy},
            {"is_ads_only", false}};
}

std::string fnDump(const json& value)
{
    // Compact output without ASCII escaping; the replace handler turns invalid UTF-8 in stored
    // text into U+FFFD instead of letting dump throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void fnOnUserAccount(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    // An empty grant ends the handler here, with no reply written by this function.
    auto grant = context.fnAuthorizeV5(req, res, {"user_accounts:read"});
    if (!grant)
        return;
    const CUserRow& user = grant->m_user;
    // Board and pin totals come from the store for this user; follower and view figures are fixed
    // at 0.
    CAccountCounts counts = context.m_store.fnCounts(user.m_nId);
    json account = {{"account_type", "PINNER"},
                    {"id", std::to_string(user.m_nId)},
                    {"username", user.m_strUserName},
                    {"about", ""},
                    {"business_name", nullptr},
                    {"board_count", counts.m_nBoards},
                    {"pin_count", counts.m_nPins},
                    {"follower_count", 0},
                    {"following_count", 0},
                    {"monthly_views", 0},
                    {"profile_image", ""},
                    {"website_url", ""}};
    fnJsonReply(res, 200, fnDump(account));
}

// A whole decimal number, or nullopt.
std::optional<std::uint64_t> fnDecimal(const std::string& text)
{
    // At most 18 digits, so the value always fits std::stoull and never throws; a sign, space or
    // 19th digit gives nullopt.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(text);
}

void fnOnListBoards(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    auto grant = context.fnAuthorizeV5(req, res, {"boards:read"});
    if (!grant)
        return;
    std::size_t nPageSize = kDefaultPageSize;
    if (req.has_param("page_size")) {
        std::string text = req.get_param_value("page_size");
        auto nValue = fnDecimal(text);
        // Letters, signs and numbers longer than 18 digits all get this message; "0" and "300"
        // pass here and fail the range check below.
        if (!nValue)
            return fnFailV5(res, 400, 1, "Parameter 'page_size' was not numeric (was " + text + ")");
        if (*nValue < 1 || *nValue > kMaxPageSize)
            return fnFailV5(res, 400, 1, "Parameter 'page_size' must be from 1 to 250 (was " + text + ")");
        nPageSize = static_cast<std::size_t>(*nValue);
    }
    // The bookmark is the last id of the page before, as the stand-in hands it out.
    std::int64_t nAfter = 0;
    if (req.has_param("bookmark")) {
        auto nValue = fnDecimal(req.get_param_value("bookmark"));
        if (!nValue)
            return fnFailV5(res, 400, 1, "Parameter 'bookmark' is not a bookmark this listing gave.");
        // Up to 18 digits always fits int64, so the cast keeps the value.
        nAfter = static_cast<std::int64_t>(*nValue);
    }
    // An absent privacy parameter reads as the empty string and, like ALL, leaves the set empty so
    // no filter applies.
    std::set<std::string> privacies; // empty: all
    std::string privacy = req.get_param_value("privacy");
    if (privacy == "PUBLIC_AND_SECRET")
        privacies = {"PUBLIC", "SECRET"};
    else if (kPrivacies.count(privacy))
        privacies = {privacy};
    else if (!privacy.empty() && privacy != "ALL")
        return fnFailV5(res, 400, 1,
                        "Parameter 'privacy' must be ALL, PUBLIC, PROTECTED, SECRET or "
                        "PUBLIC_AND_SECRET (was " +
                            privacy + ")");
    // One more than a page tells whether another page follows.
    auto boards = context.m_store.fnBoardsOf(grant->m_user.m_nId, nAfter, nPageSize + 1, privacies);
    // Stays null on a short or empty page, which tells the client there is no next page.
    json bookmark = nullptr;
    if (boards.size() > nPageSize) {
        // With page_size 2 and three rows returned, ids 4, 7 and 9, the reply keeps 4 and 7 and
        // gives bookmark "7", which the next request passes back as nAfter.
        boards.resize(nPageSize);
        bookmark = std::to_string(boards.back().m_nId);
    }
    json items = json::array();
    for (const auto& board : boards)
        items.push_back(fnBoardJson(board));
    fnJsonReply(res, 200, fnDump({{"items", items}, {"bookmark", bookmark}}));
}

void fnOnCreateBoard(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    // Creating a board needs both the read and the write scope.
    auto grant = context.fnAuthorizeV5(req, res, {"boards:read", "boards:write"});
    if (!grant)
        return;
    if (!fnIsJsonType(req.get_header_value("Content-Type")))
        return fnFailV5(res, 400, 1, "Invalid request: the body must be application/json.");
    // The non-throwing parse marks bad JSON as discarded, so malformed input becomes a 400 rather
    // than an exception.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return fnFailV5(res, 400, 1, "Invalid request: the body is not a JSON object.");
    // True when the key is missing, a string or null; any other type fails.
    auto fnStringOrNull = [&](const char* pKey) {
        return !body.contains(pKey) || body[pKey].is_string() || body[pKey].is_null();
    };
    if (!body.contains("name") || !body["name"].is_string())
        return fnFailV5(res, 400, 1, "Invalid request: name is required and must be a string.");
    if (!fnStringOrNull("description"))
        return fnFailV5(res, 400, 1, "Invalid request: description must be a string or null.");
    std::string privacy = "PUBLIC";
    if (body.contains("privacy")) {
        if (!body["privacy"].is_string() || !kPrivacies.count(body["privacy"].get<std::string>()))
            return fnFailV5(res, 400, 1, "Invalid request: privacy must be PUBLIC, PROTECTED or SECRET.");
        privacy = body["privacy"].get<std::string>();
    }
    // Any present value other than false is refused, null and strings included.
    if (body.contains("is_ads_only") && body["is_ads_only"] != false)
        return fnFailV5(res, 400, 1, "Invalid request: the stand-in keeps no ad-only boards (is_ads_only).");
    std::string name = body["name"].get<std::string>();
    // The board's slug is derived from its name; a name whose slug is not usable is refused before
    // the store is touched.
    std::string slug = fnSlug(name);
    if (!fnIsUsableSlug(slug))
        return fnFailV5(res, 400, 1, "Invalid request: the board needs a name that can stand in an address.");
    // A null or missing description is stored as the empty string.
    std::string description = body.contains("description") && body["description"].is_string()
                                  ? body["description"].get<std::string>()
                                  : std::string();
    CBoardRow board;
    // Exists means this user already has a board with that slug, so two names yielding the same
    // slug collide.
    if (context.m_store.fnCreateBoard(grant->m_user.m_nId, slug, name, description, board, privacy) ==
        ECreateBoard::Exists)
        return fnFailV5(res, 400, 58, "You already have a board with this name.");
    // The reply's owner.username is taken from the grant's user.
    board.m_strUserName = grant->m_user.m_strUserName;
    fnJsonReply(res, 201, fnDump(fnBoardJson(board)));
}
} // namespace

void fnAddV5BoardRoutes(httplib::Server& server, CRouteContext& context)
{
    // The trailing "/?" lets each path match with or without a final slash; context is captured by
    // reference and so must outlive the server.
    server.Get("/v5/user_account/?", [&context](const httplib::Request& req, httplib::Response& res) {
        fnOnUserAccount(context, req, res);
    });
    server.Get("/v5/boards/?", [&context](const httplib::Request& req, httplib::Response& res) {
        fnOnListBoards(context, req, res);
    });
    server.Post("/v5/boards/?", [&context](const httplib::Request& req, httplib::Response& res) {
        fnOnCreateBoard(context, req, res);
    });
}
