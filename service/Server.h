#pragma once

#include "rules/PinService.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

class CConnection;
class CRouteContext;
class CStore;
class CWorkerPool;

enum class ECodeStyle
{
    Random,   // drawn from the code alphabet
    Reserved, // a fixed start holding characters that need percent-encoding, then random ones
};

// How long a v5 refresh token lives unless told: 60 days.
inline constexpr std::int64_t kDefaultRefreshLifetime = 60 * 24 * 3600;

struct CServiceOptions
{
    std::string m_strHost = "127.0.0.1";
    int m_nPort = 8470;
    std::string m_strDbPath;
    std::string m_strDataDir;
    std::vector<std::pair<std::string, std::string>> m_users;
    std::string m_strAutoApprove;
    std::string m_strRedirectUri; // empty: the server's own base URL + "/en/"
    std::string m_strTlsCert, m_strTlsKey;
    std::uint64_t m_nMaxUpload = 64ull << 30;
    std::string m_strLogPath;
    bool m_bList = false;
    std::int64_t m_nCodeLifetime = 600;
    std::string m_strCodeAlphabet; // UTF-8 characters codes are drawn from; empty: hex digits
    ECodeStyle m_eCodeStyle = ECodeStyle::Random;
    int m_nReadTimeout = 30;
    int m_nThreads = 128;
    // Registered applications (client id, secret), each with the redirect URI above; none given:
    // the program's own registration (rules/Registration.h).
    std::vector<std::pair<std::string, std::string>> m_clients;
    // How long a token lives; nullopt: v1 tokens for ever, v5 tokens kDefaultV5TokenLifetime.
    std::optional<std::int64_t> m_nTokenLifetime;
    // How long a v5 refresh token lives (it is replaced by a new one at each use).
    std::int64_t m_nRefreshLifetime = kDefaultRefreshLifetime;
    // Users all of whose refresh tokens are revoked when the stand-in starts.
    std::vector<std::string> m_revokeRefresh;
    // The next this many pin uploads (v1 and v5) are answered 429 with Retry-After: 1.
    std::uint64_t m_nRateLimit = 0;
    // Pin uploads (v1 and v5) are read no faster than this many kilobits per second; 0: at once.
    std::uint64_t m_nThrottleKbps = 0;
    // After the first m_nDropReplySkip stored pin uploads, the next m_nDropReplies are stored and
    // their connection closed without a reply, as when a reply is lost on the way.
    std::uint64_t m_nDropReplies = 0;
    std::uint64_t m_nDropReplySkip = 0;
    // The largest image a v5 pin may bring, decoded.
    std::uint64_t m_nMaxImageBytes = kServiceMaxImageBytes;
};

// What a v5 token's expires_in tells when no lifetime is set: 30 days.
inline constexpr std::int64_t kDefaultV5TokenLifetime = 30 * 24 * 3600;

// The stand-in's HTTP(S) server: sign-in page, v1 and v5 API, web pages and images (their routes are
// in the *Routes.cpp files); here the set-up, the connections and their limits, and the log.
class CStandInServer
{
public:
    CStandInServer(CServiceOptions options, CStore& store);
    ~CStandInServer();

    // Binds; returns the base URL ("http://127.0.0.1:PORT"). Throws on failure.
    std::string fnBind();
    // Serves until fnStop.
    void fnServe();
    void fnStop();

private:
    void fnRoute();
    void fnAddRoutes();
    void fnServeConnection(CConnection& connection, const std::function<bool(bool&)>& fnProcess);
    void fnRefuseHead(CConnection& connection);
    void fnLogRequest(const httplib::Request& req, const httplib::Response& res);

    CServiceOptions m_options;
    std::unique_ptr<CRouteContext> m_pContext;
    std::unique_ptr<httplib::Server> m_pServer;
    std::function<void(int)> m_fnWidenBacklog;
    std::atomic<CWorkerPool*> m_pPool{nullptr}; // while the server listens
    std::FILE* m_pLog = stderr;
    std::mutex m_logMutex;
};
