/*
 * Validates and stores one v5 pin while its JSON body streams in. The scanner keeps the listed
 * fields, hands media_source.data to fnOnData chunk by chunk and its end to fnOnDataEnd, and calls
 * fnOnKept as each kept field completes. Decoded bytes go through fnTakeDecoded straight into a
 * CUploadFile, with the first eight held in m_strHead to judge the image type. Every check records
 * its refusal through fnRefuse and returns false. Once the body is in, the caller runs
 * fnCheckWhole and then fnStore, which finishes the file and commits the row.
 */
#include "service/V5PinUpload.h"

#include "rules/MediaType.h"
#include "rules/Utf8.h"
#include "service/Routes.h"
#include "service/UploadFile.h"

#include <ctime>

namespace {
using EType = CJsonValue::EType;

// The document's maxLength of each text field, in characters.
struct CTextLimit
{
    // A top-level field name, looked up as a one-element path.
    const char* m_pPath;
    std::size_t m_nMax;
} const kTextLimits[] = {{"title", 100}, {"description", 800}, {"link", 2048}, {"alt_text", 500}};
} // namespace

// The media_source object itself is kept so fnCheckWhole can check its type; data is streamed
// rather than kept. The callbacks capture this, so the object must stay in place while the scanner
// runs.
CPinUpload::CPinUpload(CRouteContext& context, const CUserRow& user)
    : m_context(context), m_user(user),
      m_scanner({{"board_id"},
                 {"title"},
                 {"description"},
                 {"link"},
                 {"alt_text"},
                 {"media_source"},
                 {"media_source", "source_type"},
                 kPinContentTypePath,
                 {"media_source", "is_standard"}},
                kPinDataPath,
                {[this](const CJsonPath& path) { return fnOnKept(path); },
                 [this](const char* pData, std::size_t nSize) { return fnOnData(pData, nSize); },
                 [this] {
                     return fnOnDataEnd();
                 }})
{}

// Defined here, where CUploadFile is a complete type, as the unique_ptr's deleter needs;
// destroying an unplaced upload file removes its temporary.
CPinUpload::~CPinUpload() = default;

bool CPinUpload::fnRefuse(int nStatus, int nCode, std::string message)
{
    m_nStatus = nStatus;
    m_nCode = nCode;
    m_strMessage = std::move(message);
    // Always false, so checks can end with return fnRefuse(...); a later refusal overwrites an
    // earlier one.
    return false;
}

bool CPinUpload::fnCheckBoard()
{
    // A board already found and owned is cached, so fnCheckWhole does not look it up again.
    if (m_board)
        return true;
    const CJsonValue& boardId = fnValue({"board_id"});
    const std::string& text = boardId.m_strText;
    // The 18-digit limit keeps std::stoll in range, so it never throws.
    if (boardId.m_eType != EType::String || text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return fnRefuse(400, 1, "Invalid request: board_id is required, a string of digits.");
    m_board = m_context.m_store.fnFindBoardById(std::stoll(text));
    if (!m_board)
        return fnRefuse(404, 40, "Board not found.");
    if (m_board->m_strUserName != m_user.m_strUserName) {
        // Cleared so a later call repeats the lookup and refuses again instead of finding a cached
        // board.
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
        // Before eight bytes the type waits, unless the data has ended: a 5-byte image is judged
        // on its five bytes.
        if (m_strHead.size() < 8 && !m_bDataDone)
            return true;
        m_strImageType = fnImageTypeOfBytes(m_strHead);
        if (m_strImageType != "image/jpeg" && m_strImageType != "image/png")
            return fnRefuse(400, 1, "Invalid request: the image is neither a JPEG nor a PNG.");
    }
    // Compared on every call once the type is known; an absent or non-string content_type passes
    // here and is required by fnCheckWhole.
    const CJsonValue& contentType = fnValue(kPinContentTypePath);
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
    // Counted before writing, so the chunk that crosses the limit is refused and never written.
    m_nImageBytes += m_decoded.size();
    if (m_nImageBytes > m_context.m_options.m_nMaxImageBytes)
        return fnRefuse(400, 1,
                        "Invalid request: the image is larger than " +
                            std::to_string(m_context.m_options.m_nMaxImageBytes) + " bytes.");
    if (m_strHead.size() < 8)
        m_strHead += m_decoded.substr(0, 8 - m_strHead.size());
    if (!fnCheckImageType())
        return false;
    // The file is created on the first decoded bytes, so an upload refused earlier leaves no
    // temporary.
    if (!m_pImage)
        m_pImage = std::make_unique<CUploadFile>(m_context.m_options.m_strDataDir);
    bool bWritten = m_pImage->fnWrite(m_decoded.data(), m_decoded.size());
    // Cleared whatever the write result, so nothing is written twice.
    m_decoded.clear();
    return bWritten || fnRefuse(500, 500, "The image could not be stored.");
}

bool CPinUpload::fnOnKept(const CJsonPath& path)
{
    // A wrong board is refused before any image byte is stored; one named after the image is
    // judged at the end.
    if (path == CJsonPath{"board_id"} && !m_bDataStarted)
        return fnCheckBoard();
    // Before the type is known, fnTakeDecoded's own call makes this comparison once enough bytes
    // arrive.
    if (path == kPinContentTypePath && (!m_strImageType.empty() || m_bDataDone))
        return fnCheckImageType();
    return true;
}

bool CPinUpload::fnOnData(const char* pData, std::size_t nSize)
{
    // Set before decoding, so a board_id completed after this point is left to fnCheckWhole.
    m_bDataStarted = true;
    if (!m_base64.fnFeed(pData, nSize, m_decoded))
        return fnRefuse(400, 1, "Invalid request: media_source.data is not base64.");
    return fnTakeDecoded();
}

bool CPinUpload::fnOnDataEnd()
{
    m_bDataStarted = true;
    // Decodes whatever the streamed chunks left pending.
    if (!m_base64.fnFinish(m_decoded))
        return fnRefuse(400, 1, "Invalid request: media_source.data is not base64.");
    // Set before fnTakeDecoded so fnCheckImageType judges even a head shorter than eight bytes.
    m_bDataDone = true;
    if (m_nImageBytes == 0 && m_decoded.empty())
        return fnRefuse(400, 1, "Invalid request: media_source.data is empty.");
    return fnTakeDecoded() && fnCheckImageType();
}

bool CPinUpload::fnCheckWhole()
{
    // References into the scanner's kept values, read after the whole body is in.
    const CJsonValue& sourceType = fnValue({"media_source", "source_type"});
    const CJsonValue& contentType = fnValue(kPinContentTypePath);
    const CJsonValue& isStandard = fnValue({"media_source", "is_standard"});
    // The order of these checks decides which message a body with several faults gets; the board
    // comes first.
    if (!fnCheckBoard())
        return false;
    if (fnValue({"media_source"}).m_eType != EType::Object)
        return fnRefuse(400, 1, "Invalid request: media_source is required, an object.");
    if (sourceType.m_eType != EType::String || sourceType.m_strText != "image_base64")
        return fnRefuse(400, 1,
                        "Invalid request: media_source.source_type must be image_base64 (the stand-in "
                        "takes no other media source).");
    if (contentType.m_eType != EType::String ||
        (contentType.m_strText != "image/jpeg" && contentType.m_strText != "image/png"))
        return fnRefuse(400, 1,
                        "Invalid request: media_source.content_type must be image/jpeg or image/png.");
    // Null and strings are refused; only a missing value or a boolean passes.
    if (isStandard.m_eType != EType::Absent && isStandard.m_eType != EType::Boolean)
        return fnRefuse(400, 1, "Invalid request: media_source.is_standard must be true or false.");
    if (fnValue(kPinDataPath).m_eType != EType::String)
        return fnRefuse(400, 1, "Invalid request: media_source.data is required, a base64 string.");
    if (!fnCheckTextLimits())
        return false;
    // Also covers a body whose data never ended.
    if (!m_bDataDone || m_nImageBytes == 0)
        return fnRefuse(400, 1, "Invalid request: the image is empty.");
    return fnCheckImageType();
}

bool CPinUpload::fnCheckTextLimits()
{
    for (const auto& limit : kTextLimits) {
        const CJsonValue& value = fnValue({limit.m_pPath});
        if (value.m_eType == EType::Absent || value.m_eType == EType::Null)
            continue;
        // A non-string, or a string fnUtf8Length gives no length for, is refused as not text.
        auto nLength = value.m_eType == EType::String ? fnUtf8Length(value.m_strText) : std::nullopt;
        if (!nLength)
            return fnRefuse(400, 1,
                            std::string("Invalid request: ") + limit.m_pPath + " must be text or null.");
        // Counted in characters, so a 100-character title of multibyte letters passes although its
        // bytes exceed 100.
        if (*nLength > limit.m_nMax)
            return fnRefuse(400, 1,
                            std::string("Invalid request: ") + limit.m_pPath + " may have at most " +
                                std::to_string(limit.m_nMax) + " characters.");
    }
    return true;
}

std::optional<CPinRow> CPinUpload::fnStore()
{
    // Needs a successful fnCheckWhole first: m_pImage and m_board are used without checks.
    // Finishing first makes the digest known for the image path.
    if (!m_pImage->fnFinish())
        return fnRefuse(500, 500, "The pin could not be stored."), std::nullopt;
    CPinRow pin;
    pin.m_strUserName = m_user.m_strUserName;
    pin.m_strBoardSlug = m_board->m_strSlug;
    pin.m_strNote = fnValue({"description"}).m_strText;
    pin.m_strTitle = fnValue({"title"}).m_strText;
    pin.m_strLink = fnValue({"link"}).m_strText;
    pin.m_strAltText = fnValue({"alt_text"}).m_strText;
    pin.m_strContentType = m_strImageType;
    pin.m_nSize = m_pImage->fnSize();
    pin.m_strSha256 = m_pImage->fnSha256();
    // The image is named by its digest, so identical images share one file.
    pin.m_strImagePath = m_context.m_options.m_strDataDir + "/" + pin.m_strSha256;
    pin.m_nCreated = static_cast<std::int64_t>(std::time(nullptr));
    // Placing the file is passed to the store as a callback, keeping the rename tied to committing
    // the row as CUploadFile's ordering requires.
    auto nId = m_context.m_store.fnAddPin(pin, m_board->m_nId,
                                          [&] { return m_pImage->fnPlace(pin.m_strImagePath); });
    if (!nId)
        return fnRefuse(500, 500, "The pin could not be stored."), std::nullopt;
    // The id comes from the store; the returned row otherwise holds what this function filled in.
    pin.m_nId = *nId;
    return pin;
}
