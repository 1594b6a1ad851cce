/*
 * Talks to the service's v5 API. It builds the authorization URL, trades codes and refresh tokens
 * for tokens kept in the share state, names the signed-in user, finds or creates the board, and
 * posts each photo as a JSON pin whose base64 image streams from the prepared file. Replies are
 * parsed only after a nesting check, and a reply of no use becomes a refusal carrying the status
 * and the service's message. Requests that may meet 429 go through fnWithRetries, whose waiting
 * budget fnEnsureBoard resets, so fnEnsureBoard opens a Share. Conversion is pipelined:
 * fnPrepareNext names the next photo, and fnPostPhoto starts converting it once the current photo
 * is ready.
 */
#include "PinterestApiV5.h"

#include "Encoding.h"
#include "PhotoPreparer.h"
#include "PinService.h"
#include "PinterestApi.h"
#include "Tr.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>

namespace {
using json = nlohmann::json;

constexpr long kStatusTooManyRequests = 429;
constexpr long kLongestWait = 60; // seconds a Retry-After may ask for
// Caps the board listing, so a service that keeps handing out new bookmarks cannot keep the loop
// going without end.
constexpr int kMostBoardPages = 1000;
// The note is cut to this many bytes before it goes into a pin's description.
constexpr std::size_t kMostDescription = 800;
constexpr int kMostNesting = 64;     // no reply of the service nests deeper
constexpr long kMostWaitInAll = 300; // seconds a Share may spend waiting after "too many requests"

// Whether the JSON text nests arrays and objects at most `most` deep (strings skipped). Checked
// before parsing, so a hostile reply never builds a tree deep enough to exhaust the stack.
bool fnNestsAtMost(std::string_view text, int most)
{
    // Counts open brackets and never needs them balanced. For example, {"a":[1]} peaks at depth 2,
    // so it passes with most 2 and fails with most 1.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string, and brackets inside strings are never counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Returns as soon as the limit is passed, without reading the rest of the text.
            if (++depth > most)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// A reply's JSON object, or a null value when it is not one (or nests deeper than a reply can
// sensibly be).
json fnParse(const std::string& reply)
{
    if (!fnNestsAtMost(reply, kMostNesting))
        return json();
    // With exceptions off, malformed text yields a discarded value instead of throwing. is_object
    // rejects that value as well as arrays and scalars.
    json value = json::parse(reply, nullptr, false);
    if (!value.is_object())
        return json();
    return value; // moved out, never copied
}

// Gives the string under key, or an empty string when the value is not an object, the key is
// absent or its value is not a string. An id sent as a number therefore reads as empty.
std::string fnString(const json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

constexpr long kStatusUnauthorized = 401;

// A date-time as the service writes it (RFC 3339: "2026-12-13T07:05:00Z", perhaps with a
// fraction of a second or an offset); nullopt when it is none.
std::optional<std::chrono::system_clock::time_point> fnParseDateTime(const std::string& text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    // All six fields must convert for the count to be 6; %n is not counted and records how many
    // characters were read.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6)
        return std::nullopt;
    std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(consumed));
    // Drops the dot and its digits. The search starts at 1 so that the dot itself is passed over,
    // and npos (digits up to the end) is clamped to the size.
    if (!rest.empty() && rest.front() == '.')
        rest.remove_prefix(std::min(rest.find_first_not_of("0123456789", 1), rest.size()));
    long offset = 0; // seconds east of UTC
    int offsetHours = 0, offsetMinutes = 0;
    // Only an offset of exactly the form ±hh:mm is read; otherwise rest must be Z, so an empty
    // rest returns nullopt. "+02:00" gives an offset of 7200 s.
    if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') &&
        std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &offsetHours, &offsetMinutes) == 2)
        offset = (rest[0] == '-' ? -1 : 1) * (offsetHours * 3600L + offsetMinutes * 60L);
    else if (rest != "Z" && rest != "z")
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Rejects days that do not exist, such as February 30.
    if (!date.ok())
        return std::nullopt;
    // The offset is subtracted to reach UTC: 2026-12-13T07:05:00+02:00 becomes 05:05:00 UTC.
    return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second - offset);
}

// Why a reply that came is of no use: the status and the service's own message when it gave one.
// A 401 means the token is no longer taken (it expired or was revoked).
CResult fnRefusal(const std::string& what, const CResult& sent, const std::string& reply)
{
    const json object = fnParse(reply);
    // The service's "message" comes first; an OAuth error_description is the fallback.
    std::string message = fnString(object, "message");
    if (message.empty())
        message = fnString(object, "error_description");
    std::string text =
        fnFill(fnTr("PinterestApi", "%1 (HTTP status %2)"), {what, std::to_string(sent.m_nStatus)});
    if (!message.empty())
        text += ": " + message;
    else if (!fnNestsAtMost(reply, kMostNesting))
        text += ": " +
                fnFill(fnTr("PinterestApi",
                            "its reply nests more than %1 levels deep, which no reply of the service does"),
                       {std::to_string(kMostNesting)});
    // text is never empty, because it always holds the filled-in format.
    if (text.back() != '.')
        text += ".";
    CResult refusal = CResult::fnRefusal(sent.m_nStatus, text);
    // Only a 401 flags the result as signed out; every other status leaves the flag false.
    refusal.m_bSignedOut = sent.m_nStatus == kStatusUnauthorized;
    return refusal;
}

} // namespace

CPinterestApiV5::CPinterestApiV5(CShareState& state, CHttpTransport& http, const CServiceConfig& config,
                                 CServiceHooks hooks)
    : m_state(state), m_http(http), m_config(config), m_hooks(std::move(hooks))
{}

std::string CPinterestApiV5::fnAuthorizationUrl(const std::string& state) const
{
    // Every value is percent-encoded, the comma-separated scope list included.
    return m_config.m_strWebBase + "/oauth/?client_id=" + fnPercentEncode(m_config.m_strClientId) +
           "&redirect_uri=" + fnPercentEncode(m_config.m_strRedirectUri) +
           "&response_type=code&scope=" + fnPercentEncode(kScope) + "&state=" + fnPercentEncode(state);
}

std::string CPinterestApiV5::fnBearer() const
{
    // Ends in CRLF, so further header lines can be appended, as the JSON posts append
    // Content-Type.
    return "Authorization: Bearer " + m_state.m_strAccessToken + "\r\n";
}

CResult CPinterestApiV5::fnWithRetries(const std::function<CResult()>& request)
{
    CResult result;
    for (int attempt = 1;; ++attempt) {
        result = request();
        // Returns at once on a transport failure, on any status but 429, or on the kTries-th
        // attempt. That attempt therefore never waits.
        if (!result || result.m_nStatus != kStatusTooManyRequests || attempt == kTries)
            return result;
        // A Retry-After is capped at 60 s. Without one the wait is 1 << attempt: 2 s after the
        // first 429 and 4 s after the second.
        const long wait = result.m_nRetryAfterSeconds >= 0
                              ? std::min(result.m_nRetryAfterSeconds, kLongestWait)
                              : 1L << attempt; // 2, 4 s
        // The budget covers the whole Share. Having waited 280 s, a request to wait 60 s more
        // makes 340 > 300, so the batch stops here instead of waiting.
        if (m_nWaitedSeconds + wait > kMostWaitInAll) {
            CResult tooLong = CResult::fnRefusal(
                kStatusTooManyRequests,
                fnFill(fnTr("PinterestApi",
                            "The service kept asking Corvalen to wait (too many requests) for more "
                            "than %1 minutes in all; please try again later."),
                       {std::to_string(kMostWaitInAll / 60)}));
            tooLong.m_bStopsBatch = true;
            return tooLong;
        }
        // Counted before waiting, so it stays counted even when the wait hook gives up.
        m_nWaitedSeconds += wait;
        const std::string why =
            fnFill(fnTr("PinterestApi",
                        "The service asks Corvalen to wait (too many requests); trying again in %1 s."),
                   {std::to_string(wait)});
        // The hook returns false to give up, and the last 429 result is then returned. Without a
        // hook this thread sleeps, and the comma expression yields false so the loop goes on.
        if (m_hooks.m_fnWait ? !m_hooks.m_fnWait(wait, why)
                             : (std::this_thread::sleep_for(std::chrono::seconds(wait)), false))
            return result;
    }
}

CResult CPinterestApiV5::fnExchangeCode(const std::string& code)
{
    // Sends the same percent-encoded redirect URI that fnAuthorizationUrl put into the sign-in
    // URL.
    return fnRequestToken("grant_type=authorization_code&code=" + fnPercentEncode(code) +
                              "&redirect_uri=" + fnPercentEncode(m_config.m_strRedirectUri),
                          fnTr("PinterestApi", "The service did not accept the sign-in"));
}

// RFC 6749 section 6. A refusal with invalid_grant means the refresh token is of no more use.
CResult CPinterestApiV5::fnRefreshSignIn(const std::string& refreshToken)
{
    // Cleared first, so a refresh that fails leaves the state with no access token.
    m_state.m_strAccessToken.clear();
    std::string error;
    CResult refreshed =
        fnRequestToken("grant_type=refresh_token&refresh_token=" + fnPercentEncode(refreshToken),
                       fnTr("PinterestApi", "The service did not renew the kept sign-in"), &error);
    // Only a refusal whose OAuth error is invalid_grant signs the user out; transport failures and
    // other errors do not.
    refreshed.m_bSignedOut = !refreshed && error == "invalid_grant";
    return refreshed;
}

CResult CPinterestApiV5::fnRequestToken(const std::string& form, const std::string& refusal,
                                        std::string* pError)
{
    CRequestBody body;
    body.fnAppend(form);
    // Client id and secret are joined with a colon and base64-encoded as HTTP Basic credentials.
    const std::string headers = "Authorization: Basic " +
                                fnBase64Encode(m_config.m_strClientId + ":" + m_config.m_strClientSecret) +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    std::string reply;
    const CResult sent = m_http.fnHttpPost(headers, m_config.m_strApiBase + "/v5/oauth/token", reply, body);
    // A transport failure is returned as it is; there is no reply to read.
    if (!sent)
        return sent;
    const json object = fnParse(reply);
    const std::string token = fnString(object, "access_token");
    // A 2xx reply with no access_token counts as a refusal as well.
    if (!fnIs2xx(sent.m_nStatus) || token.empty()) {
        // The error code is read from the same parsed object before the refusal text is built.
        if (pError)
            *pError = fnString(object, "error");
        return fnRefusal(refusal, sent, reply);
    }
    m_state.m_strAccessToken = token;
    // A reply without a refresh token (the code grant may leave it out) keeps the one there is.
    if (const std::string refresh = fnString(object, "refresh_token"); !refresh.empty()) {
        m_state.m_strRefreshToken = refresh;
        const auto at = object.find("refresh_token_expires_at");
        // The expiry is kept only when it is an integer, else 0. It changes only together with a
        // new refresh token.
        m_state.m_nRefreshExpiresAt =
            at != object.end() && at->is_number_integer() ? at->get<std::int64_t>() : 0;
    }
    return sent;
}

CResult CPinterestApiV5::fnWhoAmI()
{
    std::string reply;
    // Not run through fnWithRetries, so a 429 here is a plain refusal.
    const CResult got = m_http.fnHttpGet(fnBearer(), m_config.m_strApiBase + "/v5/user_account", reply);
    if (!got)
        return got;
    const std::string userName = fnString(fnParse(reply), "username");
    if (!fnIs2xx(got.m_nStatus) || userName.empty())
        return fnRefusal(fnTr("PinterestApi", "The service did not say who is signed in"), got, reply);
    m_state.m_strUserName = userName;
    return got;
}

CResult CPinterestApiV5::fnEnsureBoard()
{
    // Board slug and id are cleared first, so a failed lookup or creation leaves neither one set.
    m_nWaitedSeconds = 0; // a Share begins here
    m_state.m_strBoardSlug.clear();
    m_strBoardId.clear();
    bool found = false;
    // A failed listing returns without creating a board; a complete listing without a match leads
    // to fnCreateBoard.
    if (const CResult listed = fnFindBoard(found); !listed)
        return listed;
    const CResult made = found ? CResult::fnDone() : fnCreateBoard();
    if (made)
        m_state.m_strBoardSlug = kBoardSlug;
    return made;
}

// Walks the user's boards page by page until one is named exactly kBoardName.
CResult CPinterestApiV5::fnFindBoard(bool& found)
{
    std::string bookmark;
    for (int page = 0; page < kMostBoardPages; ++page) {
        const std::string url = m_config.m_strApiBase + "/v5/boards?page_size=250" +
                                (bookmark.empty() ? "" : "&bookmark=" + fnPercentEncode(bookmark));
        std::string reply;
        // The lambda writes reply by reference, so each retry overwrites it with the latest
        // answer.
        const CResult got = fnWithRetries([&] { return m_http.fnHttpGet(fnBearer(), url, reply); });
        if (!got)
            return got;
        const json list = fnParse(reply);
        if (!fnIs2xx(got.m_nStatus) || !list.contains("items") || !list["items"].is_array())
            return fnRefusal(fnTr("PinterestApi", "The service did not list the boards"), got, reply);
        for (const json& board : list["items"]) {
            // Takes the first board whose name matches exactly and whose id is a non-empty string.
            if (fnString(board, "name") == kBoardName && !fnString(board, "id").empty()) {
                m_strBoardId = fnString(board, "id");
                found = true;
                return got;
            }
        }
        const std::string next = fnString(list, "bookmark");
        // Stops with found still false when there is no next bookmark, or when the same one comes
        // back, which would otherwise repeat the same page.
        if (next.empty() || next == bookmark)
            return got;
        bookmark = next;
    }
    // Status 0 marks a limit of our own, not a reply from the service.
    return CResult::fnRefusal(0,
                              fnFill(fnTr("PinterestApi", "The service listed more than %1 pages of boards; "
                                                          "the board was not looked for further."),
                                     {std::to_string(kMostBoardPages)}));
}

CResult CPinterestApiV5::fnCreateBoard()
{
    CRequestBody body;
    // The JSON library escapes the note; the board is made public.
    body.fnAppend(
        json{{"name", kBoardName}, {"description", m_state.m_strNote}, {"privacy", "PUBLIC"}}.dump());
    std::string reply;
    const CResult sent = fnWithRetries([&] {
        return m_http.fnHttpPost(fnBearer() + "Content-Type: application/json\r\n",
                                 m_config.m_strApiBase + "/v5/boards", reply, body);
    });
    if (!sent)
        return sent;
    // The id is stored even when the status failed, and is left empty when the reply lacks it.
    m_strBoardId = fnString(fnParse(reply), "id");
    if (!fnIs2xx(sent.m_nStatus) || m_strBoardId.empty())
        return fnRefusal(fnTr("PinterestApi", "the service refused it"), sent, reply);
    return sent;
}

std::string CPinterestApiV5::fnBoardPageUrl() const
{
    return m_config.m_strWebBase + fnBoardPagePath(m_state.m_strUserName, m_state.m_strBoardSlug);
}

void CPinterestApiV5::fnPrepareNext(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                                    const std::string& title)
{
    // Replaces any photo named before. Its pending conversion stays null until fnStartNext.
    m_next = CAhead{std::move(photo), size, title, nullptr};
    // A null photo also drops m_ahead, and destroying its pending object discards that conversion.
    if (!m_next.m_pPhoto)
        m_ahead = {}; // no photo follows: what was readied goes, its conversion with it
}

std::unique_ptr<CPhotoPreparer::CPending>
CPinterestApiV5::fnPrepareLogged(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                                 const std::string& title)
{
    CPhotoPreparer::FnDone done;
    // The done callback exists only with a log hook. It copies the hook and the title, so it does
    // not depend on this call's locals.
    if (m_hooks.m_fnLog) {
        m_hooks.m_fnLog("preparing \"" + title + "\"");
        done = [log = m_hooks.m_fnLog, title](const CPreparedPhoto& prepared) {
            // There are three outcomes: converted, taken as it is, or not prepared when the
            // prepared photo tests false.
            log(std::string(prepared.m_bConverted ? "converted"
                            : prepared            ? "taken as it is"
                                                  : "not prepared") +
                " \"" + title + "\" (" + std::to_string(prepared.m_nSize) + " bytes)");
        };
    }
    // Each photo gets its own preparer, limited to kMaxImageBytes.
    return CPhotoPreparer(CPhotoPreparer::COptions{.m_nMaxBytes = kMaxImageBytes})
        .fnPrepareAsync(std::move(photo), size, std::move(done));
}

CPreparedPhoto CPinterestApiV5::fnPrepare(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                                          const std::string& title)
{
    // A conversion readied for another photo (the next, when this one is sent again) stays.
    std::unique_ptr<CPhotoPreparer::CPending> pending;
    // The readied conversion is reused only for the same shared file object (the pointer is
    // compared, not the path) and only when it was started.
    if (m_ahead.m_pPhoto == photo && m_ahead.m_pPending) {
        pending = std::move(m_ahead.m_pPending);
        m_ahead = {};
    } else {
        // Otherwise the photo is prepared now, and m_ahead is left alone.
        pending = fnPrepareLogged(photo, size, title);
    }
    // Forgets the named photo when it is this one, so fnStartNext does not convert it a second
    // time.
    if (m_next.m_pPhoto == photo)
        m_next = {};
    // Blocks until the conversion ends, letting the pump hook run meanwhile.
    return pending->fnWait(m_hooks.m_fnPump);
}

void CPinterestApiV5::fnStartNext()
{
    if (!m_next.m_pPhoto)
        return;
    // Only one conversion runs ahead: whatever m_ahead held is replaced and dropped.
    m_ahead = std::move(m_next);
    m_next = {};
    m_ahead.m_pPending = fnPrepareLogged(m_ahead.m_pPhoto, m_ahead.m_nSize, m_ahead.m_strTitle);
}

CResult CPinterestApiV5::fnPostPhoto(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                                     const std::string& title, std::string& pinId)
{
    // JPEG and PNG the service takes go as they are; anything else is converted off this thread,
    // and the next photo's conversion starts once this one is ready, to run while it is sent.
    const CPreparedPhoto prepared = fnPrepare(std::move(photo), size, title);
    // Started once the current photo is ready, even when its preparation failed.
    fnStartNext();
    if (!prepared)
        return CResult::fnFailure(ETransportResult::Failed, prepared.m_strError);
    const std::string& type = prepared.m_strContentType;
    // The JSON around the image is made whole; the image's base64 is streamed between.
    const std::string description = m_state.m_strNote.substr(0, kMostDescription);
    // Compact output with non-ASCII kept as is. Invalid UTF-8, such as a character cut by the
    // description limit, is replaced rather than thrown on.
    const std::string head =
        json{{"board_id", m_strBoardId}, {"title", title}, {"description", description}}.dump(
            -1, ' ', false, json::error_handler_t::replace);
    const std::string media =
        R"(,"media_source":{"source_type":"image_base64","content_type":")" + type + R"(","data":")";
    CRequestBody body;
    // The head's closing brace is dropped so the object goes on. ..."title":"t"} becomes
    // ..."title":"t","media_source":{...,"data":", then the base64, and the final "}} closes the
    // data string, media_source and the outer object.
    body.fnAppend(head.substr(0, head.size() - 1) + media);
    body.fnAppendFileBase64(prepared.m_pFile, prepared.m_nSize);
    body.fnAppend("\"}}");
    std::string reply;
    // The same body is posted on every retry.
    CResult sent = fnWithRetries([&] {
        return m_http.fnHttpPost(fnBearer() + "Content-Type: application/json\r\n",
                                 m_config.m_strApiBase + "/v5/pins", reply, body);
    });
    if (!sent)
        return sent;
    const std::string id = fnString(fnParse(reply), "id");
    if (!fnIs2xx(sent.m_nStatus) || id.empty()) {
        CResult refused =
            fnRefusal(fnTr("PinterestApi", "The service did not accept the photo"), sent, reply);
        // Taken, by its status, but without the pin's id: it may well be on the board.
        refused.m_bSentWhole = fnIs2xx(sent.m_nStatus);
        // Posted and refused both return a refusal, and pinId is untouched unless the pin was
        // created.
        return refused;
    }
    pinId = id;
    return sent;
}

CResult CPinterestApiV5::fnLookForPin(const std::string& title, std::chrono::system_clock::time_point since,
                                      CPinSearch& search)
{
    search = {};
    // m_bRead says the board was read. m_bWhole is cleared only when the page cap ends the
    // reading.
    search.m_bRead = true;
    // The service dates a pin by its own clock, to the second: a pin made just after our clock
    // said "since" may carry a time a little before it. kClockSkew allows for that.
    const auto earliest = since - kClockSkew;
    std::string bookmark;
    for (int page = 0; page < kMostPinPages; ++page) {
        // Uses the board id that fnEnsureBoard found or made.
        const std::string url = m_config.m_strApiBase + "/v5/boards/" + fnPercentEncode(m_strBoardId) +
                                "/pins?page_size=250" +
                                (bookmark.empty() ? "" : "&bookmark=" + fnPercentEncode(bookmark));
        std::string reply;
        const CResult got = fnWithRetries([&] { return m_http.fnHttpGet(fnBearer(), url, reply); });
        if (!got)
            return got;
        const json list = fnParse(reply);
        if (!fnIs2xx(got.m_nStatus) || !list.contains("items") || !list["items"].is_array())
            return fnRefusal(fnTr("PinterestApi", "The service did not list the board's pins"), got, reply);
        for (const json& pin : list["items"]) {
            // A pin whose created_at cannot be parsed never matches.
            const auto created = fnParseDateTime(fnString(pin, "created_at"));
            // With since at 12:00:10 the earliest is 11:59:40, so a pin of the same title dated
            // 11:59:45 is taken as the photo sent.
            if (fnString(pin, "title") == title && created && *created >= earliest) {
                search.m_bFound = true;
                return got;
            }
        }
        const std::string next = fnString(list, "bookmark");
        if (next.empty() || next == bookmark)
            return got;
        bookmark = next;
    }
    // The cap was reached without a match: the call succeeds, but the search is not whole, so "not
    // found" is not certain.
    search.m_bWhole = false;
    return CResult::fnDone();
}

std::unique_ptr<IServiceDialect> fnMakeDialect(CShareState& state, CHttpTransport& http,
                                               const CServiceConfig& config, CServiceHooks hooks)
{
    // Only the v5 dialect receives the hooks; any other API setting falls to CPinterestApi.
    if (config.m_eApi == EServiceApi::V5)
        return std::make_unique<CPinterestApiV5>(state, http, config, std::move(hooks));
    return std::make_unique<CPinterestApi>(state, http, config);
}
