// The v5 pins: a new pin from a JSON body whose image comes base64-encoded in
// media_source.data. The body is scanned as it arrives and the image decoded straight to the
// disk, so memory stays flat whatever the image's size. Replies as the OpenAPI document's Pin;
// refusals as its Error.

#include "Base64.h"
#include "JsonScanner.h"
#include "Replies.h"
#include "Routes.h"
#include "UploadFile.h"

#include <algorithm>
#include <ctime>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace {
using json = nlohmann::ordered_json;
using EType = CJsonValue::EType;

const char* const kData = "media_source.data";
const char* const kContentType = "media_source.content_type";

// The document's maxLength of each text field, in characters.
struct CTextLimit
{
    const char* m_pPath;
    std::size_t m_nMax;
} const kTextLimits[] = {{"title", 100}, {"description", 800}, {"link", 2048}, {"alt_text", 500}};

// What the image's first bytes say it is: "image/png", "image/jpeg", or empty.
std::string fnImageType(const std::string& head)
{
    if (head.rfind("\x89PNG\r\n\x1a\n", 0) == 0)
        return "image/png";
    if (head.rfind("\xff\xd8\xff", 0) == 0)
        return "image/jpeg";
    return {};
}

// One pin upload while its body streams in: the scanner's callbacks judge the board as soon as
// it is known and the image as it is decoded, and stop the upload at the first refusal.
class CPinUpload
{
public:
    CPinUpload(CRouteContext& context, const CUserRow& user)
        : m_context(context), m_user(user),
          m_scanner({"board_id", "title", "description", "link", "alt_text", "media_source",
                     "media_source.source_type", kContentType, "media_source.is_standard"},
                    kData,
                    {[this](const std::string& path) { return fnOnKept(path); },
                     [this](const char* pData, std::size_t nSize) { return fnOnData(pData, nSize); },
                     [this] {
                         return fnOnDataEnd();
                     }})
    {}

    bool fnFeed(const char* pData, std::size_t nSize) { return m_scanner.fnFeed(pData, nSize); }
    const CJsonScanner& fnScanner() const { return m_scanner; }
    // The refusal so far: status 0 while there is none.
    int fnStatus() const { return m_nStatus; }
    int fnCode() const { return m_nCode; }
    const std::string& fnMessage() const { return m_strMessage; }

    // The body is in: every check the stream could not make yet. False when refused.
    bool fnCheckWhole();
    // Stores the pin; its row on success.
    std::optional<CPinRow> fnStore();

private:
    bool fnRefuse(int nStatus, int nCode, std::string message)
    {
        m_nStatus = nStatus;
        m_nCode = nCode;
        m_strMessage = std::move(message);
        return false;
    }
    bool fnCheckBoard();
    bool fnCheckImageType();
    bool fnTakeDecoded();
    bool fnOnKept(const std::string& path);
    bool fnOnData(const char* pData, std::size_t nSize);
    bool fnOnDataEnd();
    const CJsonValue& fnValue(const char* pPath) const { return m_scanner.fnValue(pPath); }

    CRouteContext& m_context;
    const CUserRow& m_user;
    CJsonScanner m_scanner;
    CBase64Decoder m_base64;
    std::string m_decoded; // decoded bytes on their way to the file
    std::string m_strHead; // the image's first bytes, for its type
    std::uint64_t m_nImageBytes = 0;
    bool m_bDataStarted = false, m_bDataDone = false;
    std::string m_strImageType;
    std::unique_ptr<CUploadFile> m_pImage;
    std::optional<CBoardRow> m_board;
    int m_nStatus = 0, m_nCode = 0;
    std::string m_strMessage;
};

bool CPinUpload::fnCheckBoard()
{
    if (m_board)
        return true;
    const CJsonValue& boardId = fnValue("board_id");
    const std::string& text = boardId.m_strText;
    if (boardId.m_eType != EType::String || text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return fnRefuse(400, 1, "Invalid request: board_id is required, a string of digits.");
    m_board = m_context.m_store.fnFindBoardById(std::stoll(text));
    if (!m_board)
        return fnRefuse(404, 40, "Board not found.");
    if (m_board->m_strUserName != m_user.m_strUserName) {
        m_board.reset();
        return fnRefuse(403, 7, "Not authorized to access board or Pin.");
    }
    return true;
}

// Judges the image's first bytes (all of them once there are eight or the image has ended):
// JPEG or PNG, and the type media_source.content_type names, when it has come.
bool CPinUpload::fnCheckImageType()
{
    if (m_strImageType.empty()) {
        if (m_strHead.size() < 8 && !m_bDataDone)
            return true;
        m_strImageType = fnImageType(m_strHead);
        if (m_strImageType.empty())
            return fnRefuse(400, 1, "Invalid request: the image is neither a JPEG nor a PNG.");
    }
    const CJsonValue& contentType = fnValue(kContentType);
    if (contentType.m_eType == EType::String && contentType.m_strText != m_strImageType)
        return fnRefuse(400, 1,
                        "Invalid request: media_source.content_type is " + contentType.m_strText +
                            " but the image is " + m_strImageType + ".");
    return true;
}

bool CPinUpload::fnTakeDecoded()
{
    if (m_decoded.empty())
        return true;
    m_nImageBytes += m_decoded.size();
    if (m_nImageBytes > m_context.m_options.m_nMaxImageBytes)
        return fnRefuse(400, 1,
                        "Invalid request: the image is larger than " +
                            std::to_string(m_context.m_options.m_nMaxImageBytes) + " bytes.");
    if (m_strHead.size() < 8)
        m_strHead += m_decoded.substr(0, 8 - m_strHead.size());
    if (!fnCheckImageType())
        return false;
    if (!m_pImage)
        m_pImage = std::make_unique<CUploadFile>(m_context.m_options.m_strDataDir);
    bool bWritten = m_pImage->fnWrite(m_decoded.data(), m_decoded.size());
    m_decoded.clear();
    return bWritten || fnRefuse(500, 500, "The image could not be stored.");
}

bool CPinUpload::fnOnKept(const std::string& path)
{
    // A wrong board is refused before any image byte is stored; one named after the image is
    // judged at the end.
    if (path == "board_id" && !m_bDataStarted)
        return fnCheckBoard();
    if (path == kContentType && (!m_strImageType.empty() || m_bDataDone))
        return fnCheckImageType();
    return true;
}

bool CPinUpload::fnOnData(const char* pData, std::size_t nSize)
{
    m_bDataStarted = true;
    if (!m_base64.fnFeed(pData, nSize, m_decoded))
        return fnRefuse(400, 1, "Invalid request: media_source.data is not base64.");
    return fnTakeDecoded();
}

bool CPinUpload::fnOnDataEnd()
{
    m_bDataStarted = true;
    if (!m_base64.fnFinish(m_decoded))
        return fnRefuse(400, 1, "Invalid request: media_source.data is not base64.");
    m_bDataDone = true;
    if (m_nImageBytes == 0 && m_decoded.empty())
        return fnRefuse(400, 1, "Invalid request: media_source.data is empty.");
    return fnTakeDecoded() && fnCheckImageType();
}

bool CPinUpload::fnCheckWhole()
{
    const CJsonValue& sourceType = fnValue("media_source.source_type");
    const CJsonValue& contentType = fnValue(kContentType);
    const CJsonValue& isStandard = fnValue("media_source.is_standard");
    if (!fnCheckBoard())
        return false;
    if (fnValue("media_source").m_eType != EType::Object)
        return fnRefuse(400, 1, "Invalid request: media_source is required, an object.");
    if (sourceType.m_eType != EType::String || sourceType.m_strText != "image_base64")
        return fnRefuse(400, 1,
                        "Invalid request: media_source.source_type must be image_base64 (the stand-in "
                        "takes no other media source).");
    if (contentType.m_eType != EType::String ||
        (contentType.m_strText != "image/jpeg" && contentType.m_strText != "image/png"))
        return fnRefuse(400, 1,
                        "Invalid request: media_source.content_type must be image/jpeg or image/png.");
    if (isStandard.m_eType != EType::Absent && isStandard.m_eType != EType::Boolean)
        return fnRefuse(400, 1, "Invalid request: media_source.is_standard must be true or false.");
    if (fnValue(kData).m_eType != EType::String)
        return fnRefuse(400, 1, "Invalid request: media_source.data is required, a base64 string.");
    for (const auto& limit : kTextLimits) {
        const CJsonValue& value = fnValue(limit.m_pPath);
        if (value.m_eType == EType::Absent || value.m_eType == EType::Null)
            continue;
        auto nLength = value.m_eType == EType::String ? fnUtf8Length(value.m_strText) : std::nullopt;
        if (!nLength)
            return fnRefuse(400, 1,
                            std::string("Invalid request: ") + limit.m_pPath + " must be text or null.");
        if (*nLength > limit.m_nMax)
            return fnRefuse(400, 1,
                            std::string("Invalid request: ") + limit.m_pPath + " may have at most " +
                                std::to_string(limit.m_nMax) + " characters.");
    }
    if (!m_bDataDone || m_nImageBytes == 0)
        return fnRefuse(400, 1, "Invalid request: the image is empty.");
    return fnCheckImageType();
}

std::optional<CPinRow> CPinUpload::fnStore()
{
    if (!m_pImage->fnFinish())
        return fnRefuse(500, 500, "The pin could not be stored."), std::nullopt;
    CPinRow pin;
    pin.m_strUserName = m_user.m_strUserName;
    pin.m_strBoardSlug = m_board->m_strSlug;
    pin.m_strNote = fnValue("description").m_strText;
    pin.m_strTitle = fnValue("title").m_strText;
    pin.m_strLink = fnValue("link").m_strText;
    pin.m_strAltText = fnValue("alt_text").m_strText;
    pin.m_strContentType = m_strImageType;
    pin.m_nSize = m_pImage->fnSize();
    pin.m_strSha256 = m_pImage->fnSha256();
    pin.m_strImagePath = m_context.m_options.m_strDataDir + "/" + pin.m_strSha256;
    pin.m_nCreated = static_cast<std::int64_t>(std::time(nullptr));
    auto nId = m_context.m_store.fnAddPin(pin, m_board->m_nId,
                                          [&] { return m_pImage->fnPlace(pin.m_strImagePath); });
    if (!nId)
        return fnRefuse(500, 500, "The pin could not be stored."), std::nullopt;
    pin.m_nId = *nId;
    return pin;
}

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
                  {"link", fnTextOrNull(scanner.fnValue("link"))},
                  {"title", fnTextOrNull(scanner.fnValue("title"))},
                  {"description", fnTextOrNull(scanner.fnValue("description"))},
                  {"dominant_color", nullptr},
                  {"alt_text", fnTextOrNull(scanner.fnValue("alt_text"))},
                  {"creative_type", "REGULAR"},
                  {"board_id", scanner.fnValue("board_id").m_strText},
                  {"board_section_id", nullptr},
                  {"board_owner", {{"username", pin->m_strUserName}}},
                  {"is_owner", true},
                  // Only the media type: the stand-in keeps the image as it came, in no other sizes.
                  {"media", {{"media_type", "image"}}},
                  {"parent_pin_id", nullptr},
                  {"is_standard", scanner.fnValue("media_source.is_standard").m_strText != "false"},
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
