// The v5 pins: a new pin from a JSON body whose image comes base64-encoded in
// media_source.data (read by CPinUpload as it arrives). Replies as the OpenAPI document's Pin;
// refusals as its Error.

#include "JsonScanner.h"
#include "Replies.h"
#include "Routes.h"
#include "V5PinUpload.h"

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
    bool bRead = reader([&](const char* pData, std::size_t nSize) {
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
} // namespace

void fnAddV5PinRoutes(httplib::Server& server, CRouteContext& context)
{
    context.m_largeBodyPosts.insert({"/v5/pins", "/v5/pins/"});
    server.Post("/v5/pins/?", [&context](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
        fnOnCreatePin(context, req, res, reader);
    });
}
