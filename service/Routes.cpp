/*
 * Holds the helpers the routes share: the context's token and client checks, its atomic countdowns
 * for rate limits and dropped replies, small text and slug helpers, and the streaming side of
 * uploads. An upload passes fnAcceptMultipart first (token, boundary, declared size). Then
 * fnFeedBody runs each body piece through a CUploadThrottle and the request tally into a
 * CMultipartParser, whose text-field callbacks CTextForm supplies.
 */
#include "service/Routes.h"

#include "rules/Encoding.h"
#include "rules/Registration.h"
#include "service/Connection.h"
#include "service/Crypto.h"
#include "service/Replies.h"

#include <algorithm>
#include <ctime>
#include <httplib.h>
#include <strings.h>
#include <thread>

namespace {
constexpr std::size_t kMaxTextPart = 64 * 1024;
} // namespace

std::string CRouteContext::fnPublicBase(const httplib::Request& req) const
{
    std::string host = req.get_header_value("Host");
    // A Host holding a slash, backslash, quote, angle bracket or space falls back to the bound
    // base URL. The scheme follows whether a TLS certificate is configured.
    if (host.empty() || host.find_first_of("/\\\"<> ") != std::string::npos)
        return m_strBaseUrl;
    return std::string(m_options.m_strTlsCert.empty() ? "http" : "https") + "://" + host;
}

std::optional<CGrant> CRouteContext::fnAuthorize(const httplib::Request& req, httplib::Response& res,
                                                 bool bWrite)
{
    std::string token = req.get_param_value("access_token");
    std::string header = req.get_header_value("Authorization");
    // A query token wins over the header; "Bearer " matches in any case, and a header of just
    // those seven characters gives no token.
    if (token.empty() && header.size() > 7 && strncasecmp(header.c_str(), "Bearer ", 7) == 0)
        token = header.substr(7);
    std::optional<CGrant> grant;
    if (!token.empty())
        grant = m_store.fnCheckToken(token);
    if (!grant) {
        fnFail(res, 401, 3, "Authorization failed.");
        return std::nullopt;
    }
    // Commas wrap the scopes so only whole names match. write_public grants both reading and
    // writing; read_public grants reading only.
    std::string scope = "," + grant->m_strScope + ",";
    bool bAllowed = scope.find(",write_public,") != std::string::npos ||
                    (!bWrite && scope.find(",read_public,") != std::string::npos);
    if (!bAllowed) {
        fnFail(res, 403, 4, "The access token does not allow this.");
        return std::nullopt;
    }
    return grant;
}

std::optional<CGrant> CRouteContext::fnAuthorizeV5(const httplib::Request& req, httplib::Response& res,
                                                   std::initializer_list<const char*> scopes)
{
    // The document's security scheme is OAuth 2: the token travels as a Bearer header only.
    std::string header = req.get_header_value("Authorization");
    std::optional<CGrant> grant;
    // Unlike v1, a token in the query is ignored.
    if (header.size() > 7 && strncasecmp(header.c_str(), "Bearer ", 7) == 0)
        grant = m_store.fnCheckToken(header.substr(7));
    if (!grant) {
        fnFailV5(res, 401, 2, "Authentication failed.");
        return std::nullopt;
    }
    std::string held = "," + grant->m_strScope + ",";
    // Every listed scope must be held; an empty list accepts any valid token.
    for (const char* pScope : scopes)
        if (held.find("," + std::string(pScope) + ",") == std::string::npos) {
            fnFailV5(res, 403, 3,
                     "Your token does not have sufficient permissions to perform this operation. Please "
                     "ensure your token is authorized with the correct set of scopes.");
            return std::nullopt;
        }
    return grant;
}

bool CRouteContext::fnIsClient(const std::string& clientId) const
{
    // With no clients configured, only the built-in client id is known.
    if (m_options.m_clients.empty())
        return clientId == kClientId;
    return std::any_of(m_options.m_clients.begin(), m_options.m_clients.end(),
                       [&](const auto& client) { return client.first == clientId; });
}

bool CRouteContext::fnCheckClient(const std::string& clientId, const std::string& secret) const
{
    if (m_options.m_clients.empty())
        return clientId == kClientId && fnConstantTimeEquals(secret, kClientSecret);
    bool bMatch = false;
    // The loop visits every registered client without stopping at a match, so each secret
    // comparison always runs.
    for (const auto& [id, registeredSecret] : m_options.m_clients)
        bMatch |= id == clientId && fnConstantTimeEquals(secret, registeredSecret);
    return bMatch;
}

bool CRouteContext::fnTakeRateLimit()
{
    // On a failed exchange nLeft is reloaded and retried; the count stops at 0. With a limit of 2,
    // the first two calls return true and every later one false.
    std::uint64_t nLeft = m_nRateLimitLeft.load();
    while (nLeft > 0)
        if (m_nRateLimitLeft.compare_exchange_weak(nLeft, nLeft - 1))
            return true;
    return false;
}

bool CRouteContext::fnTakeDropReply()
{
    // Skips are spent before drops: with skip 1 and drop 2, the first call returns false, the next
    // two true, then false.
    for (std::uint64_t nSkip = m_nDropSkipLeft.load(); nSkip > 0;)
        if (m_nDropSkipLeft.compare_exchange_weak(nSkip, nSkip - 1))
            return false;
    std::uint64_t nLeft = m_nDropLeft.load();
    while (nLeft > 0)
        if (m_nDropLeft.compare_exchange_weak(nLeft, nLeft - 1))
            return true;
    return false;
}

std::string fnDateTime(std::int64_t nSeconds)
{
    std::time_t time = static_cast<std::time_t>(nSeconds);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

bool fnIsJsonType(const std::string& contentType)
{
    // "Application/JSON ; charset=utf-8" reduces to "application/json"; only trailing blanks
    // before the parameters are trimmed.
    std::string type = fnLower(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    return type == "application/json";
}

std::string fnSlug(const std::string& name)
{
    // Only spaces become hyphens: "My Board" gives "my-board".
    std::string slug = fnLower(name);
    std::replace(slug.begin(), slug.end(), ' ', '-');
    return slug;
}

bool fnIsUsableSlug(const std::string& slug)
{
    if (slug.empty() || slug.size() > 180)
        return false;
    for (unsigned char c : slug)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%')
            return false;
    return true;
}

std::string fnGet(const std::map<std::string, std::string>& fields, const std::string& key)
{
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

std::optional<CUploadStart> fnAcceptMultipart(CRouteContext& context, const httplib::Request& req,
                                              httplib::Response& res, std::uint64_t nMaxBytes)
{
    auto grant = context.fnAuthorize(req, res, true);
    if (!grant)
        return fnMarkUnread(res), std::nullopt;
    auto boundary = fnBoundaryFromContentType(req.get_header_value(kMultipartHeader));
    if (!boundary)
        return fnFailUnread(res, 400, 1, "Expected a multipart/form-data body."), std::nullopt;
    // Only a declared Content-Length is judged here; a chunked body is counted as it streams in
    // fnFeedBody.
    if (req.get_header_value_count("Content-Length") &&
        req.get_header_value<std::uint64_t>("Content-Length") > nMaxBytes)
        return fnFailUnread(res, 413, 8, kTooLarge), std::nullopt;
    return CUploadStart{std::move(*grant), std::move(*boundary)};
}

bool fnFeedBody(const httplib::ContentReader& reader, CMultipartParser& parser, std::uint64_t nMaxBytes,
                std::uint64_t nThrottleKbps)
{
    CRequestTally& tally = fnRequestTally();
    // Marked streamed so the request log reports the tally's byte count, not the empty req.body.
    tally.m_bStreamed = true;
    CUploadThrottle throttle(nThrottleKbps);
    return reader([&](const char* pData, std::size_t nSize) {
        throttle.fnTake(nSize);
        tally.m_nBytesIn += nSize;
        // Bytes are counted before the check, so a stop on size leaves the tally above nMaxBytes;
        // the pin handler uses that to answer 413.
        return tally.m_nBytesIn <= nMaxBytes && parser.fnFeed(pData, nSize);
    });
}

CUploadThrottle::CUploadThrottle(std::uint64_t nKbps)
    : m_nKbps(nKbps), m_start(std::chrono::steady_clock::now())
{}

void CUploadThrottle::fnTake(std::size_t nBytes)
{
    if (m_nKbps == 0)
        return;
    m_nBytes += nBytes;
    // The due time is cumulative from the start: 125000 bytes at 1000 kbps are due after 1000000
    // microseconds, one second.
    const auto due = std::chrono::microseconds(m_nBytes * 8 * 1000 / m_nKbps);
    std::this_thread::sleep_until(m_start + due);
}

void fnDropReply()
{
    if (CConnection* pConnection = CConnection::fnCurrent())
        pConnection->fnDropWithoutReply();
}

bool fnBodyOverLimit()
{
    CConnection* pConnection = CConnection::fnCurrent();
    return pConnection && pConnection->fnOverflow() == EOverflow::Body;
}

bool fnBodyFramingRefused()
{
    CConnection* pConnection = CConnection::fnCurrent();
    return pConnection && pConnection->fnOverflow() == EOverflow::Framing;
}

CMultipartParser::CCallbacks CTextForm::fnCallbacks()
{
    return {[this](const CPartHeader& header) {
                m_strCurrent = header.m_strName;
                m_strValue.clear();
                return true;
            },
            [this](const char* pData, std::size_t nSize) {
                m_strValue.append(pData, nSize);
                // A text part stops the parse once its value passes 64 KiB.
                return m_strValue.size() <= kMaxTextPart;
            },
            [this] {
                // emplace keeps the first value of a repeated name; the repeat only sets
                // m_bDuplicate, and parsing goes on.
                if (!m_fields.emplace(m_strCurrent, m_strValue).second)
                    m_bDuplicate = true;
                return true;
            }};
}
