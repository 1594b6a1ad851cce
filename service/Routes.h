#pragma once

#include "service/Multipart.h"
#include "service/Server.h"
#include "service/Store.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The server's routes, one set an area and API version, and what they share.

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

// Every body but a pin's: sign-in form, token request, new board.
inline constexpr std::uint64_t kMaxSmallBody = 64 * 1024;
// httplib would run its own multipart parser on these; our handlers read the raw body instead,
// so the original Content-Type travels under this name.
inline constexpr const char* kMultipartHeader = "X-Corvalen-Multipart-Type";

// What the routes share: the store, the options and the addresses known once the server is bound.
class CRouteContext
{
public:
    CRouteContext(CStore& store, const CServiceOptions& options)
        : m_store(store), m_options(options), m_nRateLimitLeft(options.m_nRateLimit),
          m_nDropSkipLeft(options.m_nDropReplySkip), m_nDropLeft(options.m_nDropReplies)
    {}

    // The base URL as the client reached the server (its Host header), else the bound one.
    std::string fnPublicBase(const httplib::Request& req) const;
    // The grant of the request's token (query or Bearer header) when it allows reading, or
    // writing when bWrite; otherwise the 401 or 403 reply is set.
    std::optional<CGrant> fnAuthorize(const httplib::Request& req, httplib::Response& res, bool bWrite);
    // v5: the grant of the request's Bearer token when it holds every one of the scopes;
    // otherwise the 401 or 403 reply (v5's form) is set.
    std::optional<CGrant> fnAuthorizeV5(const httplib::Request& req, httplib::Response& res,
                                        std::initializer_list<const char*> scopes);
    // Whether clientId is a registered application and secret its secret (in constant time).
    bool fnIsClient(const std::string& clientId) const;
    bool fnCheckClient(const std::string& clientId, const std::string& secret) const;
    // True when this pin upload is one of the next --rate-limit ones, to be answered 429.
    bool fnTakeRateLimit();
    // Called once a pin upload is stored: true when its reply is to be dropped (the connection
    // closed at once, --drop-reply-after-store).
    bool fnTakeDropReply();

    CStore& m_store;
    const CServiceOptions& m_options;
    std::vector<std::string> m_codeAlphabet; // UTF-8 characters of sign-in codes; empty: hex digits
    std::string m_strBaseUrl;                // set by fnBind, before any request
    std::string m_strRedirectUri;
    // Paths whose POST may bring a body beyond kMaxSmallBody: their handlers judge its size.
    std::set<std::string> m_largeBodyPosts;
    std::atomic<std::uint64_t> m_nRateLimitLeft;
    std::atomic<std::uint64_t> m_nDropSkipLeft, m_nDropLeft;
};

// The route sets. The order counts: the server takes a request's first matching route, so the
// API's own routes come before the pages' catch-all addresses.
void fnAddV1SignInRoutes(httplib::Server& server, CRouteContext& context);
void fnAddV1BoardRoutes(httplib::Server& server, CRouteContext& context);
void fnAddV1PinRoutes(httplib::Server& server, CRouteContext& context);
void fnAddV5SignInRoutes(httplib::Server& server, CRouteContext& context);
void fnAddV5BoardRoutes(httplib::Server& server, CRouteContext& context);
void fnAddV5PinRoutes(httplib::Server& server, CRouteContext& context);
void fnAddPageRoutes(httplib::Server& server, CRouteContext& context);

// A time as the document's date-time format (RFC 3339, UTC): "2024-05-01T12:34:56Z".
std::string fnDateTime(std::int64_t nSeconds);
// Whether a Content-Type value is application/json, parameters aside.
bool fnIsJsonType(const std::string& contentType);

// Board names become slugs, which end a board page's address: lower case, blanks as hyphens
// (v1 and v5 alike).
std::string fnSlug(const std::string& name);
bool fnIsUsableSlug(const std::string& slug);

// The request log's bookkeeping for the request the calling thread serves, set when its head is
// in, before any body is read.
struct CRequestTally
{
    double m_dStart = 0;
    std::uint64_t m_nBytesIn = 0; // body bytes, for a body read as a stream
    bool m_bStreamed = false;
};
CRequestTally& fnRequestTally();

// The value under key; empty when there is none.
std::string fnGet(const std::map<std::string, std::string>& fields, const std::string& key);

// A multipart upload that passed the checks every upload starts with.
struct CUploadStart
{
    CGrant m_grant;
    std::string m_strBoundary;
};
// The checks: a writing token, a multipart body, a declared size within nMaxBytes. nullopt when
// the reply has been set and the body is to be left unread.
std::optional<CUploadStart> fnAcceptMultipart(CRouteContext& context, const httplib::Request& req,
                                              httplib::Response& res, std::uint64_t nMaxBytes);
// Streams the body into the parser, counting its bytes in the request's tally; stops once more
// than nMaxBytes came or the parser refused. False when it stopped early or the body broke off.
bool fnFeedBody(const httplib::ContentReader& reader, CMultipartParser& parser, std::uint64_t nMaxBytes,
                std::uint64_t nThrottleKbps = 0);
// Reads a pin upload's body no faster than --throttle-kbps allows: called with each piece, it
// sleeps until the bytes so far are due.
class CUploadThrottle
{
public:
    explicit CUploadThrottle(std::uint64_t nKbps);
    void fnTake(std::size_t nBytes);

private:
    std::uint64_t m_nKbps;
    std::uint64_t m_nBytes = 0;
    std::chrono::steady_clock::time_point m_start;
};
// Closes the calling worker's connection without a reply (the reply the route sets is lost).
void fnDropReply();

// Whether the connection cut the body off at its limit.
bool fnBodyOverLimit();
// Whether the connection cut a chunked body off at a framing line too long (CChunkFraming).
bool fnBodyFramingRefused();

// Collects small multipart text fields; any file part is refused.
struct CTextForm
{
    std::map<std::string, std::string> m_fields;
    std::string m_strCurrent;
    std::string m_strValue;
    bool m_bDuplicate = false;

    CMultipartParser::CCallbacks fnCallbacks();
};
