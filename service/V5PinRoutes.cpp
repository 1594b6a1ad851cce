// The v5 pins: a new pin from a JSON body whose image comes base64-encoded in
// media_source.data (read by CPinUpload as it arrives), and a board's pins page by page. Replies
// as the OpenAPI document's Pin and paged list; refusals as its Error.

#include "service/JsonScanner.h"
#include "service/Replies.h"
#include "service/Routes.h"
#include "service/V5PinUpload.h"

#include <algorithm>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {
using json = nlohmann::ordered_json;
using EType = CJsonValue::EType;

// A text field as it came: its text, or null when it was null or left out.
json fnTextOrNull(const CJsonValue& value)
{
    return value.m_eType == EType::String ? json(value.m_strText) : json(nullptr);
}

void fnOnCreatePin(CRouteContext& context, const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader)
{
    if (context.fnTakeRateLimit()) {
        res.set_header("Retry-After", "1");
        return fnFailV5Unread(
            res, 429, 8,
            "This request exceeded a rate limit. This can happen if the client exceeds one\n"
            "of the published rate limits within a short time window.");
    }
    auto grant = context.fnAuthorizeV5(req, res, {"boards:read", "boards:write", "pins:read", "pins:write"});
    if (!grant)
        return fnMarkUnread(res);
    if (!fnIsJsonType(req.get_header_value("Content-Type")))
        return fnFailV5Unread(res, 400, 1, "Invalid request: the body must be application/json.");
    // Room for the largest image's base64 even with every character escaped as "\/", and for the
    // other fields.
    const std::uint64_t nMaxImage = context.m_options.m_nMaxImageBytes;
    const std::uint64_t nMaxBody =
        std::min(context.m_options.m_nMaxUpload, 2 * (4 * (nMaxImage / 3 + 1)) + (1 << 20));
    if (req.get_header_value_count("Content-Length") &&
        req.get_header_value<std::uint64_t>("Content-Length") > nMaxBody)
        return fnFailV5Unread(res, 413, 413,
                              "The request is too large for an image of at most " +
                                  std::to_string(nMaxImage) + " bytes.");

    CPinUpload upload(context, grant->m_user);
    CRequestTally& tally = fnRequestTally();
    tally.m_bStreamed = true;
    CUploadThrottle throttle(context.m_options.m_nThrottleKbps);
    bool bRead = reader([&](const char* pData, std::size_t nSize) {
        throttle.fnTake(nSize);
        tally.m_nBytesIn += nSize;
        return tally.m_nBytesIn <= nMaxBody && upload.fnFeed(pData, nSize);
    });
    // Any refusal while the body streamed in leaves the rest of it unread.
    auto fnRefuse = [&](int nStatus, int nCode, const std::string& message) {
        bRead ? fnFailV5(res, nStatus, nCode, message) : fnFailV5Unread(res, nStatus, nCode, message);
    };
    if (upload.fnStatus())
        return fnRefuse(upload.fnStatus(), upload.fnCode(), upload.fnMessage());
    if (fnBodyFramingRefused())
        return fnFailV5Unread(res, 400, 400, kBadChunking);
    if (fnBodyOverLimit() || tally.m_nBytesIn > nMaxBody)
        return fnFailV5Unread(res, 413, 413, kTooLarge);
    if (!upload.fnScanner().fnError().empty())
        return fnRefuse(
            400, 1, "Invalid request: the body is not valid JSON (" + upload.fnScanner().fnError() + ").");
    if (!bRead || !upload.fnScanner().fnIsComplete())
        return fnRefuse(400, 1, "Invalid request: the body ended before its JSON did.");
    if (!upload.fnCheckWhole())
        return fnRefuse(upload.fnStatus(), upload.fnCode(), upload.fnMessage());
    auto pin = upload.fnStore();
    if (!pin)
        return fnRefuse(upload.fnStatus(), upload.fnCode(), upload.fnMessage());
    if (context.fnTakeDropReply())
        return fnDropReply();

    const CJsonScanner& scanner = upload.fnScanner();
    json reply = {{"id", std::to_string(pin->m_nId)},
                  {"created_at", fnDateTime(pin->m_nCreated)},
                  {"link", fnTextOrNull(scanner.fnValue({"link"}))},
                  {"title", fnTextOrNull(scanner.fnValue({"title"}))},
                  {"description", fnTextOrNull(scanner.fnValue({"description"}))},
                  {"dominant_color", nullptr},
                  {"alt_text", fnTextOrNull(scanner.fnValue({"alt_text"}))},
                  {"creative_type", "REGULAR"},
                  {"board_id", scanner.fnValue({"board_id"}).m_strText},
                  {"board_section_id", nullptr},
                  {"board_owner", {{"username", pin->m_strUserName}}},
                  {"is_owner", true},
                  // Only the media type: the stand-in keeps the image as it came, in no other sizes.
                  {"media", {{"media_type", "image"}}},
                  {"parent_pin_id", nullptr},
                  {"is_standard", scanner.fnValue({"media_source", "is_standard"}).m_strText != "false"},
                  {"has_been_promoted", false},
                  {"pin_metrics", nullptr}};
    fnJsonReply(res, 201, reply.dump(-1, ' ', false, json::error_handler_t::replace));
}
constexpr std::size_t kDefaultPageSize = 25; // the document's page_size default
constexpr std::size_t kMaxPageSize = 250;

// A stored pin as the listing shows it; fields the stand-in does not keep are null.
json fnListedPin(const CPinRow& pin, const std::string& boardId)
{
    const auto fnTextOrNull = [](const std::string& text) {
        return text.empty() ? json(nullptr) : json(text);
    };
    return {{"id", std::to_string(pin.m_nId)},
            {"created_at", fnDateTime(pin.m_nCreated)},
            {"link", fnTextOrNull(pin.m_strLink)},
            {"title", fnTextOrNull(pin.m_strTitle)},
            {"description", pin.m_strNote},
            {"dominant_color", nullptr},
            {"alt_text", fnTextOrNull(pin.m_strAltText)},
            {"creative_type", "REGULAR"},
            {"board_id", boardId},
            {"board_section_id", nullptr},
            {"board_owner", {{"username", pin.m_strUserName}}},
            {"is_owner", true},
            {"media", {{"media_type", "image"}}},
            {"parent_pin_id", nullptr},
            {"is_standard", true},
            {"has_been_promoted", false},
            {"pin_metrics", nullptr}};
}

// A whole decimal number of at most 18 digits, or nullopt.
std::optional<std::int64_t> fnDecimal(const std::string& text)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

// The board's pins in the order they came, page by page; the bookmark is the last id of the page
// before, as the stand-in hands it out.
void fnOnListPins(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    auto grant = context.fnAuthorizeV5(req, res, {"boards:read", "pins:read"});
    if (!grant)
        return;
    const std::string boardId = req.matches[1];
    const auto nBoardId = fnDecimal(boardId);
    const auto board = nBoardId ? context.m_store.fnFindBoardById(*nBoardId) : std::nullopt;
    if (!board)
        return fnFailV5(res, 404, 40, "Board not found.");
    if (board->m_strUserName != grant->m_user.m_strUserName)
        return fnFailV5(res, 403, 7, "Not authorized to access board or Pin.");
    std::size_t nPageSize = kDefaultPageSize;
    if (req.has_param("page_size")) {
        const std::string text = req.get_param_value("page_size");
        const auto nValue = fnDecimal(text);
        if (!nValue || *nValue < 1 || *nValue > static_cast<std::int64_t>(kMaxPageSize))
            return fnFailV5(res, 400, 1, "Parameter 'page_size' must be from 1 to 250 (was " + text + ")");
        nPageSize = static_cast<std::size_t>(*nValue);
    }
    std::int64_t nAfter = 0;
    if (req.has_param("bookmark")) {
        const auto nValue = fnDecimal(req.get_param_value("bookmark"));
        if (!nValue)
            return fnFailV5(res, 400, 1, "Parameter 'bookmark' is not a bookmark this listing gave.");
        nAfter = *nValue;
    }
    // One more than a page tells whether another page follows.
    auto pins = context.m_store.fnPinsOfBoard(*nBoardId, nAfter, nPageSize + 1);
    json bookmark = nullptr;
    if (pins.size() > nPageSize) {
        pins.resize(nPageSize);
        bookmark = std::to_string(pins.back().m_nId);
    }
    json items = json::array();
    for (const CPinRow& pin : pins)
        items.push_back(fnListedPin(pin, boardId));
    fnJsonReply(
        res, 200,
        json{{"items", items}, {"bookmark", bookmark}}.dump(-1, ' ', false, json::error_handler_t::replace));
}
} // namespace

void fnAddV5PinRoutes(httplib::Server& server, CRouteContext& context)
{
    context.m_largeBodyPosts.insert({"/v5/pins", "/v5/pins/"});
    server.Post("/v5/pins/?", [&context](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
        fnOnCreatePin(context, req, res, reader);
    });
    server.Get(
        R"(/v5/boards/([^/]+)/pins/?)",
        [&context](const httplib::Request& req, httplib::Response& res) { fnOnListPins(context, req, res); });
}
