#pragma once

#include "Store.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

class CConnection;
class CWorkerPool;

enum class ECodeStyle
{
    Random,   // drawn from the code alphabet
    Reserved, // a fixed start holding characters that need percent-encoding, then random ones
};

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
};

inline const char* const kClientId = "7305518260094417723";
inline const char* const kClientSecret = "9c1e5a0f3b7d24e68a0c51f9d3b2e7a4610fd8c5b93e2a7d04c6f1b8e5a3d920";

// The stand-in's HTTP(S) server: sign-in page, v1 API, web pages and images.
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
    using CRequest = httplib::Request;
    using CResponse = httplib::Response;

    void fnRoute();
    void fnServeConnection(CConnection& connection, const std::function<bool(bool&)>& fnProcess);
    void fnRefuseHead(CConnection& connection);
    std::string fnNewCode();
    void fnLogRequest(const CRequest& req, const CResponse& res);
    std::optional<CGrant> fnAuthorize(const CRequest& req, CResponse& res, bool bWrite);
    std::string fnPublicBase(const CRequest& req) const;

    void fnOnAuthorizePage(const CRequest& req, CResponse& res);
    void fnOnAuthorizeForm(const CRequest& req, CResponse& res);
    bool fnCheckAuthorizeRequest(const std::map<std::string, std::string>& params, CResponse& res);
    void fnRedirectWithCode(const std::map<std::string, std::string>& params, const CUserRow& user,
                            CResponse& res);
    void fnOnToken(const CRequest& req, CResponse& res);
    void fnOnMe(const CRequest& req, CResponse& res);
    void fnOnGetBoard(const CRequest& req, CResponse& res);
    bool fnAcceptMultipart(const CRequest& req, CResponse& res, std::uint64_t nMaxBytes,
                           std::optional<CGrant>& grant, std::optional<std::string>& boundary);
    void fnOnCreateBoard(const CRequest& req, CResponse& res, const httplib::ContentReader& reader);
    void fnOnCreatePin(const CRequest& req, CResponse& res, const httplib::ContentReader& reader);
    void fnOnBoardPage(const CRequest& req, CResponse& res);
    void fnOnUserPage(const CRequest& req, CResponse& res);
    void fnOnImage(const CRequest& req, CResponse& res);

    CServiceOptions m_options;
    CStore& m_store;
    std::unique_ptr<httplib::Server> m_pServer;
    std::function<void(int)> m_fnWidenBacklog;
    std::atomic<CWorkerPool*> m_pPool{nullptr}; // while the server listens
    std::vector<std::string> m_codeAlphabet;
    std::string m_strBaseUrl;
    std::string m_strRedirectUri;
    std::FILE* m_pLog = stderr;
    std::mutex m_logMutex;
};

// Removes what an interrupted upload can leave in the data folder: temporary files, and images
// moved into place whose pin was never committed (named by a digest no pin has). Only for a
// folder no running server is writing to.
void fnCleanUploadLeftovers(const std::string& dataDir, const std::set<std::string>& keptDigests);
