/*
 * Wraps the service's REST calls for signing in, finding or creating a board and posting a photo
 * as a pin, on top of CHttpTransport. The access token, user name, board slug, note and multipart
 * boundary are shared through CShareState, so the calls depend on order. fnExchangeCode stores the
 * token and fnGetUserInfo the user name, and board lookup and pin posting build their URLs from
 * both. Replies are searched for single fields with fnFindField, not parsed whole. A reply that
 * arrived but lacks the expected field becomes a refusal with the HTTP status and, when present,
 * the service's message.
 */
#include "api/PinterestApi.h"

#include "rules/Encoding.h"
#include "rules/FormData.h"
#include "rules/MediaType.h"
#include "rules/PinService.h"
#include "rules/Registration.h"
#include "rules/Scraping.h"
#include "translations/Tr.h"

namespace {

// Search patterns for fnFindField: the quoted key, a colon, one space and the value's opening
// quote.
constexpr const char* kIdField = "\"id\": \"";
constexpr const char* kNameField = "\"name\": \"";
constexpr const char* kMessageField = "\"message\": \"";
constexpr const char* kTokenField = "\"access_token\": \"";
constexpr const char* kUserNameField = "\"username\": \"";

// A value holding the delimiter could end its part early and smuggle in parts of its own.
// what: the part's name, already translated.
bool fnRefuseDelimiter(const std::string& boundary, const std::string& what, const std::string& value,
                       std::string& error)
{
    if (!fnHoldsDelimiter(value, boundary))
        return true;
    error = fnFill(fnTr("PinterestApi", "The %1 contains the text that separates the parts of the request "
                                        "(--%2) and cannot be sent."),
                   {what, boundary});
    return false;
}

// The Content-Type header line for a multipart body with this boundary, ended with CR LF as the
// transport expects.
std::string fnMultipartHeader(const std::string& boundary)
{
    return "Content-Type: " + fnMultipartContentType(boundary) + "\r\n";
}

} // namespace

CPinterestApi::CPinterestApi(CShareState& state, CHttpTransport& http, const CServiceConfig& config)
    : m_state(state), m_http(http), m_config(config)
{}

// ---- sign-in ---------------------------------------------------------------------------------

std::string CPinterestApi::fnAuthorizationUrl(const std::string& state) const
{
    // The redirect URI and state are percent-encoded; client id and scope are added as they stand.
    return m_config.m_strApiBase +
           "/oauth/?response_type=code&redirect_uri=" + fnPercentEncode(m_config.m_strRedirectUri) +
           "&client_id=" + kClientId + "&scope=" + kScope + "&state=" + fnPercentEncode(state);
}

// Why a reply that did come is of no use, with the service's own words when it gave some.
CResult CPinterestApi::fnRefusal(const std::string& what, long status, const std::string& reply) const
{
    // With what set to "The service did not accept the sign-in", status 400 and a reply carrying a
    // message, the text becomes "... (HTTP status 400): " plus the message and a period. Without a
    // message, the text ends after the status.
    const std::optional<std::string> message = fnFindField(reply, kMessageField);
    std::string text = fnFill(fnTr("PinterestApi", "%1 (HTTP status %2)"), {what, std::to_string(status)});
    if (message && !message->empty())
        text += ": " + *message;
    return CResult::fnRefusal(status, text + ".");
}

CResult CPinterestApi::fnExchangeCode(const std::string& code)
{
    CRequestBody body;
    body.fnAppend("grant_type=authorization_code&client_id=" + fnPercentEncode(kClientId) +
                  "&client_secret=" + fnPercentEncode(kClientSecret) + "&code=" + fnPercentEncode(code));
    std::string reply;
    const CResult sent = m_http.fnHttpPost("Content-Type: application/x-www-form-urlencoded\r\n",
                                           m_config.m_strApiBase + "/v1/oauth/token", reply, body);
    // A reply read only in part may still carry the token; it is searched either way.
    const std::optional<std::string> token = fnFindField(reply, kTokenField);
    // When no token came, a transfer that completed becomes a refusal with its status, and a
    // failed transfer is passed back as it is.
    if (!token || token->empty())
        return sent ? fnRefusal(fnTr("PinterestApi", "The service did not accept the sign-in"),
                                sent.m_nStatus, reply)
                    : sent;
    // Stored in the shared state; every later URL reads the token from there.
    m_state.m_strAccessToken = *token;
    return CResult::fnDone(sent.m_nStatus);
}

CResult CPinterestApi::fnWhoAmI()
{
    std::string userId;
    return fnGetUserInfo(userId);
}

// The user name is stored in shared state because board lookups and pin posts put it in their
// URLs; userId goes only to the caller.
CResult CPinterestApi::fnGetUserInfo(std::string& userId)
{
    std::string reply;
    const std::string url = m_config.m_strApiBase +
                            "/v1/me/?access_token=" + fnPercentEncode(m_state.m_strAccessToken) +
                            "&fields=first_name,id,last_name,url,username";
    const CResult got = m_http.fnHttpGet(url, reply);
    if (!got)
        return got;
    const std::optional<std::string> id = fnFindField(reply, kIdField);
    if (id)
        userId = *id;
    const std::optional<std::string> userName = fnFindField(reply, kUserNameField);
    if (userName)
        m_state.m_strUserName = *userName;
    // A user name kept from an earlier lookup does not count: only what this reply held.
    if ((id && !id->empty()) || (userName && !userName->empty()))
        return got;
    return fnRefusal(fnTr("PinterestApi", "The service did not say who is signed in"), got.m_nStatus, reply);
}

// ---- boards ----------------------------------------------------------------------------------

CResult CPinterestApi::fnEnsureBoard()
{
    // Cleared first so that a failed lookup and creation leave no stale slug. A lookup that fails
    // for any reason, including a transport failure, leads to a creation attempt, and the board id
    // found is not kept.
    m_state.m_strBoardSlug.clear();
    std::string boardId;
    if (fnFindBoard(kBoardSlug, boardId))
        return CResult::fnDone();
    return fnCreateBoard(kBoardName, m_state.m_strNote, boardId);
}

CResult CPinterestApi::fnFindBoard(const std::string& slug, std::string& boardId)
{
    const std::string url = m_config.m_strApiBase + "/v1/boards/" + fnPercentEncode(m_state.m_strUserName) +
                            "/" + fnPercentEncode(slug) +
                            "/?access_token=" + fnPercentEncode(m_state.m_strAccessToken) +
                            "&fields=id,name,url";
    std::string text;
    const CResult got = m_http.fnHttpGet(url, text);
    if (!got)
        return got;
    const std::optional<std::string> id = fnFindField(text, kIdField);
    if (id)
        boardId = *id;
    const std::optional<std::string> name = fnFindField(text, kNameField);
    // The board's name must match kBoardName, ignoring case. A board at the slug with a different
    // name counts as not found.
    if (!id || id->empty() || !name || fnLower(*name) != fnLower(kBoardName))
        return CResult::fnRefusal(got.m_nStatus, fnTr("PinterestApi", "The board was not found."));
    // The slug is recorded only on a match, so fnBoardPageUrl and fnPostPhoto see it only after a
    // board was found or created.
    m_state.m_strBoardSlug = kBoardSlug;
    return got;
}

CResult CPinterestApi::fnCreateBoard(const std::string& name, const std::string& description,
                                     std::string& boardId)
{
    const std::string& boundary = m_state.m_strBoundary;
    std::string error;
    // Both values are checked before anything is sent.
    if (!fnRefuseDelimiter(boundary, fnTr("PinterestApi", "board name"), name, error) ||
        !fnRefuseDelimiter(boundary, fnTr("PinterestApi", "board description"), description, error))
        return CResult::fnFailure(ETransportResult::Failed, error);
    CRequestBody body;
    body.fnAppend(fnFormFieldPart(boundary, "name", name) +
                  fnFormFieldPart(boundary, "description", description) + fnClosingDelimiter(boundary));
    const std::string url = m_config.m_strApiBase +
                            "/v1/boards/?access_token=" + fnPercentEncode(m_state.m_strAccessToken) +
                            "&fields=id,name,url";
    std::string reply;
    const CResult sent = m_http.fnHttpPost(fnMultipartHeader(boundary), url, reply, body);
    // Whatever was read is searched, also after a failure.
    const std::optional<std::string> id = fnFindField(reply, kIdField);
    if (id)
        boardId = *id;
    // A reply carrying an id wins even over a failed transfer, since the board then exists; the
    // success keeps the status that was seen.
    if (id && !id->empty()) {
        m_state.m_strBoardSlug = kBoardSlug;
        return CResult::fnDone(sent.m_nStatus);
    }
    if (!sent)
        return sent;
    return CResult::fnRefusal(sent.m_nStatus,
                              fnFill(fnTr("PinterestApi", "the service refused it (HTTP status %1)."),
                                     {std::to_string(sent.m_nStatus)}));
}

std::string CPinterestApi::fnBoardPageUrl() const
{
    return m_config.m_strWebBase + fnBoardPagePath(m_state.m_strUserName, m_state.m_strBoardSlug);
}

// ---- pins ------------------------------------------------------------------------------------

std::string CPinterestApi::fnMakePinHeaders(std::uint64_t bodyLength) const
{
    // The transport's header filter drops this Content-Length and writes the body's exact size
    // instead.
    return "Content-Length: " + std::to_string(bodyLength) + "\r\n" +
           fnMultipartHeader(m_state.m_strBoundary);
}

bool CPinterestApi::fnMakePinBody(const std::string& board, const std::string& note,
                                  const std::string& fileName, std::uint64_t fileSize, CRequestBody& body,
                                  std::string& error) const
{
    // Wraps the name with CBodyFile::fnOpen and passes it to the overload that takes a file
    // object.
    return fnMakePinBody(board, note, CBodyFile::fnOpen(fileName), fileSize, body, error);
}

bool CPinterestApi::fnMakePinBody(const std::string& board, const std::string& note,
                                  std::shared_ptr<const CBodyFile> photo, std::uint64_t fileSize,
                                  CRequestBody& body, std::string& error) const
{
    const std::string& boundary = m_state.m_strBoundary;
    const std::string& fileName = photo->fnPath();
    // Board, note and file name all end up inside part headers or field values, so each one is
    // checked against the boundary. The photo's bytes are not checked.
    if (!fnRefuseDelimiter(boundary, fnTr("PinterestApi", "board"), board, error) ||
        !fnRefuseDelimiter(boundary, fnTr("PinterestApi", "note"), note, error) ||
        !fnRefuseDelimiter(boundary, fnTr("PinterestApi", "file name"), fileName, error))
        return false;
    // Parts go in this order: board field, note field, then the image part header. The file
    // follows as a file piece, so its bytes are streamed from disk, and a CR LF ends that part
    // before the closing delimiter.
    body.fnAppend(fnFormFieldPart(boundary, "board", board) + fnFormFieldPart(boundary, "note", note) +
                  fnFilePartHeader(boundary, "image", fileName, fnContentTypeFor(fileName)));
    body.fnAppendFile(std::move(photo), fileSize);
    body.fnAppend("\r\n" + fnClosingDelimiter(boundary));
    return true;
}

// A transfer failure is returned as it is. A reply counts only with a 2xx status and a non-empty
// id. Otherwise the reason names the status and adds the service's message, or notes the missing
// pin id on a 2xx, and a final period is added if missing.
CResult CPinterestApi::fnPostPin(const CRequestBody& body, std::string& pinId)
{
    const std::string url = m_config.m_strApiBase +
                            "/v1/pins/?access_token=" + fnPercentEncode(m_state.m_strAccessToken) +
                            "&fields=id,link,note,url";
    std::string reply;
    const CResult sent = m_http.fnHttpPost(fnMakePinHeaders(body.fnSize()), url, reply, body);
    if (!sent)
        return sent;
    const std::optional<std::string> id = fnFindField(reply, kIdField);
    if (fnIs2xx(sent.m_nStatus) && id && !id->empty()) {
        pinId = *id;
        return sent;
    }
    const std::optional<std::string> message = fnFindField(reply, kMessageField);
    std::string reason = fnFill(fnTr("PinterestApi", "The service did not accept the photo (HTTP %1)"),
                                {std::to_string(sent.m_nStatus)});
    if (message && !message->empty())
        reason += ": " + *message;
    else if (fnIs2xx(sent.m_nStatus))
        reason += ": " + fnTr("PinterestApi", "its reply carried no pin id");
    if (reason.back() != '.')
        reason += ".";
    return CResult::fnRefusal(sent.m_nStatus, reason);
}

// The board is addressed as user name and slug joined by a slash, so fnGetUserInfo and
// fnEnsureBoard must have filled both. The title is not sent.
CResult CPinterestApi::fnPostPhoto(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                                   const std::string& /*title*/, std::string& pinId)
{
    CRequestBody body;
    std::string error;
    const std::string board = m_state.m_strUserName + "/" + m_state.m_strBoardSlug;
    if (!fnMakePinBody(board, m_state.m_strNote, std::move(photo), size, body, error))
        return CResult::fnFailure(ETransportResult::Failed, error);
    return fnPostPin(body, pinId);
}
