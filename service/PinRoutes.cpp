// The v1 pins: a new pin, its image streamed to the disk as it arrives.

#include "rules/PinService.h"
#include "service/Pages.h"
#include "service/Replies.h"
#include "service/Routes.h"
#include "service/Text.h"
#include "service/UploadFile.h"

#include <functional>
#include <httplib.h>
#include <memory>

namespace {
// What a pin upload collects while its body streams in.
struct CPinForm
{
    // m_text takes every part that is not named "image", so board and note land in its fields.
    CTextForm m_text;
    std::unique_ptr<CUploadFile> m_pImage;
    std::string m_strFileName, m_strContentType;
    // Set at each part's start; it decides whether that part's data and end go to the image file
    // or to the text form.
    bool m_bInImage = false;
    bool m_bImageDone = false;
    bool m_bDuplicateImage = false;
    std::string m_strDataDir;
    std::function<bool(const std::string&)> m_fnCheckBoard; // false stops the upload early

    CMultipartParser::CCallbacks fnCallbacks()
    {
        auto text = m_text.fnCallbacks();
        return {[this, text](const CPartHeader& header) {
                    // A part counts as the image by its field name alone, whatever its file name
                    // or type.
                    m_bInImage = header.m_strName == "image";
                    if (!m_bInImage)
                        return text.m_fnPartBegin(header);
                    // A second image part stops the parse; the handler then answers 400 as a
                    // malformed body.
                    if (m_pImage) {
                        m_bDuplicateImage = true;
                        return false;
                    }
                    // Refuse a wrong board before any image byte is stored.
                    auto board = m_text.m_fields.find("board");
                    // The board is checked here only if its field came before the image; otherwise
                    // the handler checks it after the body is read.
                    if (board != m_text.m_fields.end() && !m_fnCheckBoard(board->second))
                        return false;
                    // A part without a file name stores an empty one; a part without a type is
                    // stored as application/octet-stream.
                    m_strFileName = header.m_strFileName.value_or("");
                    m_strContentType = header.m_strContentType.empty() ? "application/octet-stream"
                                                                       : header.m_strContentType;
                    // The file is created only once the image part begins, so a refused board or
                    // duplicate part leaves nothing in the data directory.
                    m_pImage = std::make_unique<CUploadFile>(m_strDataDir);
                    return true;
                },
                [this, text](const char* pData, std::size_t nSize) {
                    return m_bInImage ? m_pImage->fnWrite(pData, nSize) : text.m_fnPartData(pData, nSize);
                },
                [this, text] {
                    if (!m_bInImage)
                        return text.m_fnPartEnd();
                    // Marked done before fnFinish, so m_bImageDone means the image part reached
                    // its end, not that finishing succeeded.
                    m_bImageDone = true;
                    return m_pImage->fnFinish();
                }};
    }
};

// The refusal of a board that is missing (404) or someone else's (403).
void fnFailBoard(httplib::Response& res, int nStatus)
{
    // A missing board answers code 40; someone else's answers code 4.
    fnFail(res, nStatus, nStatus == 404 ? 40 : 4,
           nStatus == 404 ? "Board not found." : "The board belongs to someone else.");
}

void fnOnCreatePin(CRouteContext& context, const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader)
{
    // The first --rate-limit uploads get 429 before the body is read, which is why the reply
    // closes the connection.
    if (context.fnTakeRateLimit()) {
        res.set_header("Retry-After", "1");
        return fnFailUnread(res, 429, 9, "You have exceeded your rate limit. Try again later.");
    }
    const std::uint64_t nMax = context.m_options.m_nMaxUpload;
    auto upload = fnAcceptMultipart(context, req, res, nMax);
    if (!upload)
        return;
    const CUserRow& user = upload->m_grant.m_user;

    // The board is judged as soon as it is known; its outcome is kept for the reply.
    int nBoardStatus = 0;
    std::optional<CBoardRow> board;
    // "alice/trips/" splits into user "alice" and slug "trips"; without a slash the slug is empty.
    // Its result is 404 with no such board, 403 when the board's user is not the caller, else 200.
    auto fnCheckBoard = [&](const std::string& boardPath) {
        auto nSlash = boardPath.find('/');
        std::string userName = boardPath.substr(0, nSlash);
        std::string slug = nSlash == std::string::npos ? "" : boardPath.substr(nSlash + 1);
        while (!slug.empty() && slug.back() == '/')
            slug.pop_back();
        board = context.m_store.fnFindBoard(userName, slug);
        nBoardStatus = !board ? 404 : userName != user.m_strUserName ? 403 : 200;
        return nBoardStatus == 200;
    };
    CPinForm form;
    form.m_strDataDir = context.m_options.m_strDataDir;
    form.m_fnCheckBoard = fnCheckBoard;
    CMultipartParser parser(upload->m_strBoundary, form.fnCallbacks());
    // The failure is judged in order: a refused board stopped the parse first, then a tally above
    // nMax means the size limit stopped it, and anything else is a broken body. The first two
    // leave body bytes unread, so the connection must close.
    if (!fnFeedBody(reader, parser, nMax, context.m_options.m_nThrottleKbps) || !parser.fnIsComplete()) {
        if (nBoardStatus == 404 || nBoardStatus == 403) {
            fnFailBoard(res, nBoardStatus);
            return fnMarkUnread(res);
        }
        if (fnRequestTally().m_nBytesIn > nMax)
            return fnFailUnread(res, 413, 8, kTooLarge);
        return fnFailUnread(res, 400, 1, "The multipart body is malformed or incomplete.");
    }
    auto& fields = form.m_text.m_fields;
    if (form.m_text.m_bDuplicate || !fields.count("board") || !fields.count("note") || !form.m_bImageDone)
        return fnFail(res, 400, 1, "A pin needs exactly one board, note and image.");
    // Reached with nBoardStatus still 0 when the board field came after the image; the body is
    // already read, so a plain refusal keeps the connection.
    if (!nBoardStatus && !fnCheckBoard(fields["board"]))
        return fnFailBoard(res, nBoardStatus);

    CPinRow pin;
    pin.m_strUserName = user.m_strUserName;
    pin.m_strBoardSlug = board->m_strSlug;
    pin.m_strNote = fields["note"];
    pin.m_strFileName = form.m_strFileName;
    pin.m_strContentType = form.m_strContentType;
    pin.m_nSize = form.m_pImage->fnSize();
    pin.m_strSha256 = form.m_pImage->fnSha256();
    // The image is named by its SHA-256, so identical images share one path in the data directory.
    pin.m_strImagePath = context.m_options.m_strDataDir + "/" + pin.m_strSha256;
    // The store is handed the step that moves the upload to its path, to run as part of adding the
    // pin.
    auto nId = context.m_store.fnAddPin(pin, board->m_nId,
                                        [&] { return form.m_pImage->fnPlace(pin.m_strImagePath); });
    if (!nId)
        return fnFail(res, 500, 10, "The pin could not be stored.");
    // The pin is already stored when its reply is dropped.
    if (context.fnTakeDropReply())
        return fnDropReply();
    // With pin 42, the link is the base, the board page path and "#pin-42".
    std::string url = context.fnPublicBase(req) + fnBoardPagePath(pin.m_strUserName, pin.m_strBoardSlug) +
                      "#pin-" + std::to_string(*nId);
    fnJsonReply(
        res, 201,
        fnJsonData({{"id", std::to_string(*nId)}, {"link", ""}, {"note", pin.m_strNote}, {"url", url}}));
}
} // namespace

void fnAddV1PinRoutes(httplib::Server& server, CRouteContext& context)
{
    // Only a pin brings a large body; its handler checks the size after the token.
    context.m_largeBodyPosts.insert({"/v1/pins/", "/v1/pins"});
    server.Post("/v1/pins/?", [&context](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
        fnOnCreatePin(context, req, res, reader);
    });
}
