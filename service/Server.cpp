#include "Server.h"

#include "Connection.h"
#include "Crypto.h"
#include "Multipart.h"
#include "Pages.h"
#include "Text.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <httplib.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Per-request bookkeeping for the log: set when the headers are in, before any body is read.
thread_local double t_dStart = 0;
thread_local std::uint64_t t_nBytesIn = 0;
thread_local bool t_bStreamed = false;

// httplib would run its own multipart parser on these; our handlers read the raw body instead,
// so the original Content-Type travels under this name.
const char* const kMultipartHeader = "X-Corvalen-Multipart-Type";

double fnNowSeconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

constexpr std::size_t kMaxTextPart = 64 * 1024;
// Every body but a pin's: sign-in form, token request, new board.
constexpr std::uint64_t kMaxSmallBody = 64 * 1024;
constexpr int kIdleSeconds = 5;
const char* const kTooLarge = "The request is too large.";
const char* const kHeadTooLarge = "The request's header fields are too large.";
// The start of every code in the reserved style: characters that mean something in a URL or a
// form, a UTF-8 letter, and an escape that a second decoding would change.
const char* const kReservedCodeStart = "ab/cd+e=f%&g h\xC3\xA9#?%2F-";
constexpr std::size_t kCodeLength = 40; // characters

void fnJsonReply(CStandInServer*, httplib::Response& res, int nStatus, const std::string& body)
{
    res.status = nStatus;
    res.set_content(body, "application/json; charset=utf-8");
}

void fnFail(httplib::Response& res, int nStatus, int nCode, const std::string& message)
{
    fnJsonReply(nullptr, res, nStatus, fnJsonError(nCode, message));
}

// A reply sent before the request body was read: the unread body would be taken for the next
// request, so the connection must end with this reply.
void fnMarkUnread(httplib::Response& res)
{
    res.set_header("Connection", "close");
    if (CConnection* pConnection = CConnection::fnCurrent())
        pConnection->fnMarkClose();
}

bool fnBodyOverLimit()
{
    CConnection* pConnection = CConnection::fnCurrent();
    return pConnection && pConnection->fnOverflow() == EOverflow::Body;
}

void fnFailUnread(httplib::Response& res, int nStatus, int nCode, const std::string& message)
{
    fnFail(res, nStatus, nCode, message);
    fnMarkUnread(res);
}

std::map<std::string, std::string> fnParams(const httplib::Request& req)
{
    std::map<std::string, std::string> params;
    for (const auto& [key, value] : req.params)
        params.emplace(key, value);
    return params;
}

// Board names become slugs: lower case, blanks as hyphens.
std::string fnSlug(const std::string& name)
{
    std::string slug;
    for (unsigned char c : name)
        slug += c == ' ' ? '-' : static_cast<char>(std::tolower(c));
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

// Collects small multipart text fields; any file part is refused.
struct CTextForm
{
    std::map<std::string, std::string> m_fields;
    std::string m_strCurrent;
    std::string m_strValue;
    bool m_bDuplicate = false;

    CMultipartParser::CCallbacks fnCallbacks()
    {
        return {[this](const CPartHeader& header) {
                    m_strCurrent = header.m_strName;
                    m_strValue.clear();
                    return true;
                },
                [this](const char* pData, std::size_t nSize) {
                    m_strValue.append(pData, nSize);
                    return m_strValue.size() <= kMaxTextPart;
                },
                [this] {
                    if (!m_fields.emplace(m_strCurrent, m_strValue).second)
                        m_bDuplicate = true;
                    return true;
                }};
    }
};

// The image being received: a temporary file in the data folder that disappears unless it is
// moved into place under its SHA-256 name. The pin's row is committed only after the bytes and
// then the new name are on the disk (file fsync, rename, folder fsync), so a power cut leaves at
// worst an image without a row, which the next start removes.
class CUploadFile
{
public:
    explicit CUploadFile(const std::string& dataDir) : m_strDataDir(dataDir)
    {
        m_strTempPath = dataDir + "/.upload-XXXXXX";
        m_nFd = ::mkstemp(m_strTempPath.data());
        if (m_nFd < 0)
            throw std::runtime_error("cannot create upload file");
        ::fchmod(m_nFd, 0644);
        m_buffer.reserve(kBufferSize);
    }
    ~CUploadFile()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
        if (!m_bPlaced)
            ::unlink(m_strTempPath.c_str());
    }

    bool fnWrite(const char* pData, std::size_t nSize)
    {
        m_sha.fnUpdate(pData, nSize);
        m_nSize += nSize;
        if (m_buffer.size() + nSize > kBufferSize && !fnFlush())
            return false;
        if (nSize >= kBufferSize)
            return fnWriteAll(pData, nSize);
        m_buffer.append(pData, nSize);
        return true;
    }
    // Writes out, syncs to the disk and closes; the digest is then known.
    bool fnFinish()
    {
        bool bOk = fnFlush() && ::fsync(m_nFd) == 0;
        bOk = ::close(m_nFd) == 0 && bOk;
        m_nFd = -1;
        m_strSha256 = m_sha.fnHexDigest();
        return bOk;
    }
    // Renames into place and syncs the folder. An image already stored under the same digest is
    // kept when it has the full size.
    bool fnPlace(const std::string& finalPath)
    {
        std::error_code error;
        if (fs::is_regular_file(finalPath, error) && fs::file_size(finalPath, error) == m_nSize && !error)
            return true; // the temporary copy goes away with this object
        if (::rename(m_strTempPath.c_str(), finalPath.c_str()) != 0)
            return false;
        m_bPlaced = true;
        int nDir = ::open(m_strDataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool bSynced = nDir >= 0 && ::fsync(nDir) == 0;
        if (nDir >= 0)
            ::close(nDir);
        return bSynced;
    }
    std::uint64_t fnSize() const { return m_nSize; }
    const std::string& fnSha256() const { return m_strSha256; }

private:
    static constexpr std::size_t kBufferSize = 1 << 20;
    bool fnFlush()
    {
        bool bOk = fnWriteAll(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return bOk;
    }
    bool fnWriteAll(const char* pData, std::size_t nSize)
    {
        while (nSize > 0) {
            ssize_t nWritten = ::write(m_nFd, pData, nSize);
            if (nWritten < 0 && errno == EINTR)
                continue;
            if (nWritten <= 0)
                return false;
            pData += nWritten;
            nSize -= static_cast<std::size_t>(nWritten);
        }
        return true;
    }

    std::string m_strDataDir;
    std::string m_strTempPath;
    int m_nFd = -1;
    std::string m_buffer;
    CSha256 m_sha;
    std::uint64_t m_nSize = 0;
    std::string m_strSha256;
    bool m_bPlaced = false;
};
} // namespace

void fnCleanUploadLeftovers(const std::string& dataDir, const std::set<std::string>& keptDigests)
{
    auto fnIsDigest = [](const std::string& name) {
        return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dataDir, error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(".upload-", 0) == 0 ||
            (fnIsDigest(name) && !keptDigests.count(name) && entry.is_regular_file(error)))
            fs::remove(entry.path(), error);
    }
}

namespace {
// The library's server (plain or TLS), with each accepted connection read through a CConnection
// and served by fnServe; the library still parses the requests (see Connection.h for why).
template <class TBase> class CGuardedServer final : public TBase
{
public:
    using TBase::TBase;

    CConnectionLimits m_limits;
    std::function<std::size_t()> m_fnWaiting;
    std::function<void(CConnection&, const std::function<bool(bool&)>&)> m_fnServe;

    // The library listens with a backlog of 5; a burst of connections should wait in the
    // kernel's queue rather than have their first packets dropped.
    void fnWidenBacklog(int nBacklog) { ::listen(this->svr_sock_, nBacklog); }

private:
    bool process_and_close_socket(socket_t nSock) override
    {
        ::fcntl(nSock, F_SETFL, ::fcntl(nSock, F_GETFL) | O_NONBLOCK);
        SSL* pSsl = nullptr;
        if constexpr (std::is_base_of_v<httplib::SSLServer, TBase>) {
            pSsl = SSL_new(this->ssl_context());
            if (!pSsl || SSL_set_fd(pSsl, nSock) != 1) {
                SSL_free(pSsl);
                ::close(nSock);
                return false;
            }
        }
        CConnection connection(
            nSock, pSsl, m_limits, [this] { return this->svr_sock_ == INVALID_SOCKET; }, m_fnWaiting);
        m_fnServe(connection, [&](bool& bClosed) {
            return this->process_request(connection, false, bClosed,
                                         [pSsl](httplib::Request& req) { req.ssl = pSsl; });
        });
        return true;
    }
};
} // namespace

CStandInServer::CStandInServer(CServiceOptions options, CStore& store)
    : m_options(std::move(options)), m_store(store)
{
    if (!m_options.m_strCodeAlphabet.empty()) {
        m_codeAlphabet = fnUtf8Characters(m_options.m_strCodeAlphabet);
        if (m_codeAlphabet.empty())
            throw std::invalid_argument("the code alphabet is not UTF-8 text");
    }
    CConnectionLimits limits;
    limits.m_nMaxSmallBody = kMaxSmallBody;
    limits.m_idle = std::chrono::seconds(kIdleSeconds);
    limits.m_io = std::chrono::seconds(std::max(1, m_options.m_nReadTimeout));
    auto fnSetUp = [&](auto& server) {
        server.m_limits = limits;
        server.m_fnWaiting = [this] {
            CWorkerPool* pPool = m_pPool;
            return pPool ? pPool->fnWaiting() : 0;
        };
        server.m_fnServe = [this](CConnection& connection, const std::function<bool(bool&)>& fnProcess) {
            fnServeConnection(connection, fnProcess);
        };
        m_fnWidenBacklog = [pServer = &server](int nBacklog) {
            pServer->fnWidenBacklog(nBacklog);
        };
    };
    if (!m_options.m_strTlsCert.empty()) {
        auto pTls = std::make_unique<CGuardedServer<httplib::SSLServer>>(m_options.m_strTlsCert.c_str(),
                                                                         m_options.m_strTlsKey.c_str());
        if (!pTls->is_valid())
            throw std::runtime_error("cannot load TLS certificate or key");
        fnSetUp(*pTls);
        m_pServer = std::move(pTls);
    } else {
        auto pPlain = std::make_unique<CGuardedServer<httplib::Server>>();
        fnSetUp(*pPlain);
        m_pServer = std::move(pPlain);
    }
    if (!m_options.m_strLogPath.empty()) {
        m_pLog = std::fopen(m_options.m_strLogPath.c_str(), "a");
        if (!m_pLog)
            throw std::runtime_error("cannot open log " + m_options.m_strLogPath);
    }
    // A connection holds a worker while it waits for its next request, so the pool is larger than
    // any plausible burst of clients; idle connections also give way when others queue.
    std::size_t nThreads = static_cast<std::size_t>(std::max(1, m_options.m_nThreads));
    m_pServer->new_task_queue = [this, nThreads] {
        auto* pPool = new CWorkerPool(nThreads);
        m_pPool = pPool;
        return pPool;
    };
    m_pServer->set_keep_alive_max_count(1000000);
    m_pServer->set_keep_alive_timeout(kIdleSeconds); // only told to clients: CConnection waits
    m_pServer->set_read_timeout(m_options.m_nReadTimeout);
    m_pServer->set_write_timeout(m_options.m_nReadTimeout);
    m_pServer->set_payload_max_length(m_options.m_nMaxUpload);
    // Small replies must not wait for the peer's delayed acknowledgement of the headers.
    m_pServer->set_tcp_nodelay(true);
    fnRoute();
}

CStandInServer::~CStandInServer()
{
    if (m_pLog && m_pLog != stderr)
        std::fclose(m_pLog);
}

std::string CStandInServer::fnBind()
{
    int nPort = m_options.m_nPort;
    if (nPort == 0)
        nPort = m_pServer->bind_to_any_port(m_options.m_strHost);
    else if (!m_pServer->bind_to_port(m_options.m_strHost, nPort))
        nPort = -1;
    if (nPort <= 0)
        throw std::runtime_error("cannot listen on " + m_options.m_strHost + ":" +
                                 std::to_string(m_options.m_nPort));
    m_fnWidenBacklog(256);
    std::string host = m_options.m_strHost.find(':') != std::string::npos ? "[" + m_options.m_strHost + "]"
                                                                          : m_options.m_strHost;
    m_strBaseUrl = std::string(m_options.m_strTlsCert.empty() ? "http" : "https") + "://" + host + ":" +
                   std::to_string(nPort);
    m_strRedirectUri =
        m_options.m_strRedirectUri.empty() ? m_strBaseUrl + "/en/" : m_options.m_strRedirectUri;
    return m_strBaseUrl;
}

void CStandInServer::fnServe()
{
    m_pServer->listen_after_bind();
}

void CStandInServer::fnStop()
{
    m_pServer->stop();
}

void CStandInServer::fnLogRequest(const CRequest& req, const CResponse& res)
{
    double dEnd = fnNowSeconds();
    double dStart = t_dStart > 0 ? t_dStart : dEnd;
    std::uint64_t nIn = t_bStreamed ? t_nBytesIn : req.body.size();
    t_dStart = 0;
    t_nBytesIn = 0;
    t_bStreamed = false;
    // Paths are logged without their query (tokens and codes travel there) and made printable.
    auto fnPrintable = [](std::string text) {
        for (char& c : text)
            if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
                c = '?';
        return text.empty() ? std::string("-") : text;
    };
    std::string peer = req.remote_addr;
    int nPeerPort = req.remote_port;
    // A request refused before its head was whole has not been given its peer yet.
    if (peer.empty() && CConnection::fnCurrent())
        CConnection::fnCurrent()->get_remote_ip_and_port(peer, nPeerPort);
    std::string path = fnPrintable(req.path.substr(0, 512));
    std::string method = fnPrintable(req.method.substr(0, 16));
    std::unique_lock lock(m_logMutex);
    std::fprintf(m_pLog, "start=%.6f end=%.6f peer=%s:%d %s %s status=%d in=%llu\n", dStart, dEnd,
                 peer.c_str(), nPeerPort, method.c_str(), path.c_str(), res.status,
                 static_cast<unsigned long long>(nIn));
    std::fflush(m_pLog);
}

void CStandInServer::fnServeConnection(CConnection& connection, const std::function<bool(bool&)>& fnProcess)
{
    auto idleSince = CWorkerPool::fnQueuedAt();
    if (connection.fnIsTls()) {
        if (!connection.fnWaitForRequest(idleSince) || !connection.fnHandshake())
            return;
        idleSince = CSteadyClock::now();
    }
    while (connection.fnWaitForRequest(idleSince)) {
        connection.fnBeginRequest();
        bool bClosed = false;
        bool bOk = fnProcess(bClosed);
        // Cut off inside the request line, the library ends without a reply; the reply is ours.
        if (connection.fnOverflow() == EOverflow::Head && !connection.fnWroteReply())
            fnRefuseHead(connection);
        if (connection.fnMustClose())
            return connection.fnCloseAfterReply();
        if (!bOk || bClosed)
            return;
        idleSince = CSteadyClock::now();
    }
}

void CStandInServer::fnRefuseHead(CConnection& connection)
{
    std::string body = fnJsonError(8, kHeadTooLarge);
    std::string reply = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                        "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    connection.write(reply.data(), reply.size());
    httplib::Request req;
    connection.get_remote_ip_and_port(req.remote_addr, req.remote_port);
    httplib::Response res;
    res.status = 431;
    fnLogRequest(req, res);
}

std::string CStandInServer::fnPublicBase(const CRequest& req) const
{
    std::string host = req.get_header_value("Host");
    if (host.empty() || host.find_first_of("/\\\"<> ") != std::string::npos)
        return m_strBaseUrl;
    return std::string(m_options.m_strTlsCert.empty() ? "http" : "https") + "://" + host;
}

void CStandInServer::fnRoute()
{
    auto& server = *m_pServer;
    server.set_pre_routing_handler([](const CRequest& constReq, CResponse& res) {
        t_dStart = fnNowSeconds();
        t_nBytesIn = 0;
        t_bStreamed = false;
        // Only a pin brings a large body (its handler checks the size after the token). Every
        // other body is judged by its declared size before a byte of it is read, and a chunked
        // one is cut off by the connection at the limit.
        bool bPin =
            constReq.method == "POST" && (constReq.path == "/v1/pins/" || constReq.path == "/v1/pins");
        if (CConnection* pConnection = CConnection::fnCurrent())
            pConnection->fnSetBodyLimit(bPin ? UINT64_MAX : kMaxSmallBody, bPin);
        if (!bPin && constReq.get_header_value_count("Content-Length") &&
            constReq.get_header_value<std::uint64_t>("Content-Length") > kMaxSmallBody) {
            fnFailUnread(res, 413, 8, kTooLarge);
            return httplib::Server::HandlerResponse::Handled;
        }
        // The request object is the server's own, not a constant; only its header list changes.
        auto& req = const_cast<CRequest&>(constReq);
        std::string type = req.get_header_value("Content-Type");
        if (!fnBoundaryFromContentType(type) && type.rfind("multipart/", 0) != 0)
            return httplib::Server::HandlerResponse::Unhandled;
        req.headers.erase("Content-Type");
        req.headers.emplace("Content-Type", "application/octet-stream");
        req.headers.emplace(kMultipartHeader, type);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([this](const CRequest& req, const CResponse& res) { fnLogRequest(req, res); });
    server.set_exception_handler([](const CRequest&, CResponse& res, std::exception_ptr pError) {
        try {
            std::rethrow_exception(pError);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "corvalen-service: request failed: %s\n", error.what());
        } catch (...) {
        }
        fnFail(res, 500, 10, "Internal error.");
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const CRequest& req, CResponse& res) {
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        // The connection cut the request off at a limit; the library saw only a broken request.
        CConnection* pConnection = CConnection::fnCurrent();
        EOverflow eOverflow = pConnection ? pConnection->fnOverflow() : EOverflow::None;
        if (eOverflow == EOverflow::Head)
            fnFailUnread(res, 431, 8, kHeadTooLarge);
        else if (eOverflow == EOverflow::Body || res.status == 413)
            fnFailUnread(res, 413, 8, kTooLarge);
        else if (req.path.rfind("/v1/", 0) == 0 || res.status != 404)
            fnFail(res, res.status, 2, res.status == 404 ? "Not found." : "Bad request.");
        else
            res.set_content(fnErrorPage("Not found", "There is no page at this address."),
                            "text/html; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }));

    server.Get("/oauth/?", [this](const CRequest& req, CResponse& res) { fnOnAuthorizePage(req, res); });
    server.Post("/oauth/?", [this](const CRequest& req, CResponse& res) { fnOnAuthorizeForm(req, res); });
    server.Post("/v1/oauth/token/?", [this](const CRequest& req, CResponse& res) { fnOnToken(req, res); });
    server.Get("/v1/me/?", [this](const CRequest& req, CResponse& res) { fnOnMe(req, res); });
    server.Get("/v1/boards/([^/]+)/([^/]+)/?",
               [this](const CRequest& req, CResponse& res) { fnOnGetBoard(req, res); });
    server.Post("/v1/boards/?",
                [this](const CRequest& req, CResponse& res, const httplib::ContentReader& reader) {
                    fnOnCreateBoard(req, res, reader);
                });
    server.Post("/v1/pins/?",
                [this](const CRequest& req, CResponse& res, const httplib::ContentReader& reader) {
                    fnOnCreatePin(req, res, reader);
                });
    server.Get("/images/([0-9a-f]{64})",
               [this](const CRequest& req, CResponse& res) { fnOnImage(req, res); });
    server.Get("/", [](const CRequest&, CResponse& res) { res.set_redirect("/en/"); });
    server.Get("/en/?", [](const CRequest& req, CResponse& res) {
        std::string query =
            req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?'));
        res.set_content(fnLandingPage(query), "text/html; charset=utf-8");
    });
    server.Get("/v1/.*", [](const CRequest&, CResponse& res) { fnFail(res, 404, 5, "Not found."); });
    server.Get("/([^/]+)/?", [this](const CRequest& req, CResponse& res) { fnOnUserPage(req, res); });
    server.Get("/([^/]+)/([^/]+)/?",
               [this](const CRequest& req, CResponse& res) { fnOnBoardPage(req, res); });
}

std::optional<CGrant> CStandInServer::fnAuthorize(const CRequest& req, CResponse& res, bool bWrite)
{
    std::string token = req.get_param_value("access_token");
    std::string header = req.get_header_value("Authorization");
    if (token.empty() && header.size() > 7 && strncasecmp(header.c_str(), "Bearer ", 7) == 0)
        token = header.substr(7);
    std::optional<CGrant> grant;
    if (!token.empty())
        grant = m_store.fnCheckToken(token);
    if (!grant) {
        fnFail(res, 401, 3, "Authorization failed.");
        return std::nullopt;
    }
    std::string scope = "," + grant->m_strScope + ",";
    bool bAllowed = scope.find(",write_public,") != std::string::npos ||
                    (!bWrite && scope.find(",read_public,") != std::string::npos);
    if (!bAllowed) {
        fnFail(res, 403, 4, "The access token does not allow this.");
        return std::nullopt;
    }
    return grant;
}

namespace {
// Keeps the scopes this service knows, in a fixed order; nothing asked gives read access.
std::string fnGrantedScope(const std::string& requested)
{
    bool bRead = false, bWrite = false;
    std::size_t nStart = 0;
    while (nStart <= requested.size()) {
        std::size_t nEnd = requested.find_first_of(", ", nStart);
        std::string item =
            requested.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        bRead |= item == "read_public";
        bWrite |= item == "write_public";
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 1;
    }
    if (bRead && bWrite)
        return "read_public,write_public";
    return bWrite ? "write_public" : "read_public";
}

std::string fnWithQuery(const std::string& uri, const std::string& query)
{
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

std::string fnStateSuffix(const std::map<std::string, std::string>& params)
{
    auto it = params.find("state");
    return it == params.end() ? "" : "&state=" + fnUrlEncode(it->second);
}

std::string fnGet(const std::map<std::string, std::string>& params, const std::string& key)
{
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

void fnHtml(httplib::Response& res, int nStatus, const std::string& page)
{
    res.status = nStatus;
    res.set_content(page, "text/html; charset=utf-8");
}
} // namespace

bool CStandInServer::fnCheckAuthorizeRequest(const std::map<std::string, std::string>& params, CResponse& res)
{
    // A bad request is shown here, never sent back to a redirect URI that may not be ours.
    std::string problem;
    if (fnGet(params, "response_type") != "code")
        problem = "The request must ask for an authorization code (response_type=code).";
    else if (fnGet(params, "client_id") != kClientId)
        problem = "The application is not known here (client_id).";
    else if (fnGet(params, "redirect_uri") != m_strRedirectUri)
        problem = "The redirect address does not match the one registered for the application.";
    if (problem.empty())
        return true;
    fnHtml(res, 400, fnErrorPage("Cannot sign in", problem));
    return false;
}

void CStandInServer::fnRedirectWithCode(const std::map<std::string, std::string>& params,
                                        const CUserRow& user, CResponse& res)
{
    std::string code = fnNewCode();
    m_store.fnIssueCode(code, user.m_nId, fnGrantedScope(fnGet(params, "scope")), m_options.m_nCodeLifetime);
    // The client decodes the query value once and sends that back.
    res.set_redirect(fnWithQuery(m_strRedirectUri, "code=" + fnUrlEncode(code) + fnStateSuffix(params)), 302);
}

std::string CStandInServer::fnNewCode()
{
    if (m_codeAlphabet.empty() && m_options.m_eCodeStyle == ECodeStyle::Random)
        return fnRandomHex(20); // 40 hex digits
    static const std::vector<std::string> kHexDigits = fnUtf8Characters("0123456789abcdef");
    const auto& alphabet = m_codeAlphabet.empty() ? kHexDigits : m_codeAlphabet;
    std::string code;
    std::size_t nCharacters = 0;
    if (m_options.m_eCodeStyle == ECodeStyle::Reserved) {
        code = kReservedCodeStart;
        nCharacters = fnUtf8Characters(code).size();
    }
    for (; nCharacters < kCodeLength; ++nCharacters)
        code += alphabet[fnRandomBelow(alphabet.size())];
    return code;
}

void CStandInServer::fnOnAuthorizePage(const CRequest& req, CResponse& res)
{
    auto params = fnParams(req);
    if (!fnCheckAuthorizeRequest(params, res))
        return;
    if (!m_options.m_strAutoApprove.empty()) {
        auto user = m_store.fnFindUser(m_options.m_strAutoApprove);
        if (!user)
            return fnHtml(res, 500,
                          fnErrorPage("Cannot sign in", "The automatic sign-in names no known account."));
        return fnRedirectWithCode(params, *user, res);
    }
    std::map<std::string, std::string> hidden;
    for (const char* key : {"response_type", "client_id", "redirect_uri", "scope", "state"})
        if (params.count(key))
            hidden[key] = params[key];
    fnHtml(res, 200, fnSignInPage(hidden, ""));
}

void CStandInServer::fnOnAuthorizeForm(const CRequest& req, CResponse& res)
{
    auto form = fnParseForm(req.body);
    if (!fnCheckAuthorizeRequest(form, res))
        return;
    if (fnGet(form, "decision") == "deny")
        return res.set_redirect(fnWithQuery(m_strRedirectUri, "error=access_denied" + fnStateSuffix(form)),
                                302);
    auto user = m_store.fnCheckPassword(fnGet(form, "username"), fnGet(form, "password"));
    if (fnGet(form, "decision") != "approve" || !user) {
        std::map<std::string, std::string> hidden;
        for (const char* key : {"response_type", "client_id", "redirect_uri", "scope", "state"})
            if (form.count(key))
                hidden[key] = form[key];
        return fnHtml(res, 401, fnSignInPage(hidden, "The user name or password is not right."));
    }
    fnRedirectWithCode(form, *user, res);
}

void CStandInServer::fnOnToken(const CRequest& req, CResponse& res)
{
    auto form = fnParseForm(req.body);
    for (const auto& [key, value] : req.params)
        form.emplace(key, value);
    if (fnGet(form, "grant_type") != "authorization_code")
        return fnFail(res, 400, 1, "Unsupported grant type.");
    if (fnGet(form, "client_id") != kClientId ||
        !fnConstantTimeEquals(fnGet(form, "client_secret"), kClientSecret))
        return fnFail(res, 401, 3, "Authorization failed.");
    // The code must be the one issued, character for character, as the form decodes it.
    std::string code = fnGet(form, "code");
    std::string scope;
    auto token = code.empty() ? std::nullopt : m_store.fnRedeemCode(code, scope);
    if (!token)
        return fnFail(res, 400, 3, "The authorization code is not valid.");
    fnJsonReply(nullptr, res, 200,
                fnJsonObject({{"access_token", *token}, {"token_type", "bearer"}, {"scope", scope}}));
}

void CStandInServer::fnOnMe(const CRequest& req, CResponse& res)
{
    auto grant = fnAuthorize(req, res, false);
    if (!grant)
        return;
    const CUserRow& user = grant->m_user;
    fnJsonReply(nullptr, res, 200,
                fnJsonData({{"id", std::to_string(user.m_nId)},
                            {"username", user.m_strUserName},
                            {"first_name", user.m_strFirstName},
                            {"last_name", user.m_strLastName},
                            {"url", fnPublicBase(req) + "/" + fnUrlEncode(user.m_strUserName) + "/"}}));
}

void CStandInServer::fnOnGetBoard(const CRequest& req, CResponse& res)
{
    if (!fnAuthorize(req, res, false))
        return;
    auto board = m_store.fnFindBoard(req.matches[1], req.matches[2]);
    if (!board)
        return fnFail(res, 404, 40, "Board not found.");
    std::string url = fnPublicBase(req) + "/" + fnUrlEncode(board->m_strUserName) + "/" +
                      fnUrlEncode(board->m_strSlug) + "/";
    fnJsonReply(nullptr, res, 200,
                fnJsonData({{"id", std::to_string(board->m_nId)}, {"name", board->m_strName}, {"url", url}}));
}

// The checks every multipart upload starts with: a writing token, a multipart body, a declared
// size within nMaxBytes. False when the reply has been set and the body is to be left unread.
bool CStandInServer::fnAcceptMultipart(const CRequest& req, CResponse& res, std::uint64_t nMaxBytes,
                                       std::optional<CGrant>& grant, std::optional<std::string>& boundary)
{
    grant = fnAuthorize(req, res, true);
    if (!grant)
        return fnMarkUnread(res), false;
    boundary = fnBoundaryFromContentType(req.get_header_value(kMultipartHeader));
    if (!boundary)
        return fnFailUnread(res, 400, 1, "Expected a multipart/form-data body."), false;
    if (req.get_header_value_count("Content-Length") &&
        req.get_header_value<std::uint64_t>("Content-Length") > nMaxBytes)
        return fnFailUnread(res, 413, 8, kTooLarge), false;
    return true;
}

void CStandInServer::fnOnCreateBoard(const CRequest& req, CResponse& res,
                                     const httplib::ContentReader& reader)
{
    std::optional<CGrant> grant;
    std::optional<std::string> boundary;
    if (!fnAcceptMultipart(req, res, kMaxSmallBody, grant, boundary))
        return;
    CTextForm form;
    CMultipartParser parser(*boundary, form.fnCallbacks());
    t_bStreamed = true;
    bool bRead = reader([&](const char* pData, std::size_t nSize) {
        t_nBytesIn += nSize;
        return t_nBytesIn <= kMaxSmallBody && parser.fnFeed(pData, nSize);
    });
    if (fnBodyOverLimit() || t_nBytesIn > kMaxSmallBody)
        return fnFailUnread(res, 413, 8, kTooLarge);
    if (!bRead || !parser.fnIsComplete() || form.m_bDuplicate)
        return fnFailUnread(res, 400, 1, "The multipart body is malformed.");
    std::string name = fnGet(form.m_fields, "name");
    std::string slug = fnSlug(name);
    if (!fnIsUsableSlug(slug))
        return fnFail(res, 400, 1, "The board needs a name that can stand in an address.");
    CBoardRow board;
    if (m_store.fnCreateBoard(grant->m_user.m_nId, slug, name, fnGet(form.m_fields, "description"), board) ==
        ECreateBoard::Exists)
        return fnFail(res, 409, 58, "You already have a board with this name.");
    std::string url =
        fnPublicBase(req) + "/" + fnUrlEncode(grant->m_user.m_strUserName) + "/" + fnUrlEncode(slug) + "/";
    fnJsonReply(nullptr, res, 201,
                fnJsonData({{"id", std::to_string(board.m_nId)}, {"name", name}, {"url", url}}));
}

namespace {
// What a pin upload collects while its body streams in.
struct CPinForm
{
    CTextForm m_text;
    std::unique_ptr<CUploadFile> m_pImage;
    std::string m_strFileName, m_strContentType;
    bool m_bInImage = false;
    bool m_bImageDone = false;
    bool m_bDuplicateImage = false;
    std::string m_strDataDir;
    std::function<bool(const std::string&)> m_fnCheckBoard; // false stops the upload early

    CMultipartParser::CCallbacks fnCallbacks()
    {
        auto text = m_text.fnCallbacks();
        return {[this, text](const CPartHeader& header) {
                    m_bInImage = header.m_strName == "image";
                    if (!m_bInImage)
                        return text.m_fnPartBegin(header);
                    if (m_pImage) {
                        m_bDuplicateImage = true;
                        return false;
                    }
                    // Refuse a wrong board before any image byte is stored.
                    auto board = m_text.m_fields.find("board");
                    if (board != m_text.m_fields.end() && !m_fnCheckBoard(board->second))
                        return false;
                    m_strFileName = header.m_strFileName.value_or("");
                    m_strContentType = header.m_strContentType.empty() ? "application/octet-stream"
                                                                       : header.m_strContentType;
                    m_pImage = std::make_unique<CUploadFile>(m_strDataDir);
                    return true;
                },
                [this, text](const char* pData, std::size_t nSize) {
                    return m_bInImage ? m_pImage->fnWrite(pData, nSize) : text.m_fnPartData(pData, nSize);
                },
                [this, text] {
                    if (!m_bInImage)
                        return text.m_fnPartEnd();
                    m_bImageDone = true;
                    return m_pImage->fnFinish();
                }};
    }
};
} // namespace

void CStandInServer::fnOnCreatePin(const CRequest& req, CResponse& res, const httplib::ContentReader& reader)
{
    const std::uint64_t nMax = m_options.m_nMaxUpload;
    std::optional<CGrant> grant;
    std::optional<std::string> boundary;
    if (!fnAcceptMultipart(req, res, nMax, grant, boundary))
        return;

    // The board is judged as soon as it is known; its outcome is kept for the reply.
    int nBoardStatus = 0;
    std::optional<CBoardRow> board;
    auto fnCheckBoard = [&](const std::string& boardPath) {
        auto nSlash = boardPath.find('/');
        std::string user = boardPath.substr(0, nSlash);
        std::string slug = nSlash == std::string::npos ? "" : boardPath.substr(nSlash + 1);
        while (!slug.empty() && slug.back() == '/')
            slug.pop_back();
        board = m_store.fnFindBoard(user, slug);
        nBoardStatus = !board ? 404 : user != grant->m_user.m_strUserName ? 403 : 200;
        return nBoardStatus == 200;
    };
    CPinForm form;
    form.m_strDataDir = m_options.m_strDataDir;
    form.m_fnCheckBoard = fnCheckBoard;
    CMultipartParser parser(*boundary, form.fnCallbacks());
    t_bStreamed = true;
    bool bRead = reader([&](const char* pData, std::size_t nSize) {
        t_nBytesIn += nSize;
        return t_nBytesIn <= nMax && parser.fnFeed(pData, nSize);
    });
    if (!bRead || !parser.fnIsComplete()) {
        if (nBoardStatus == 404 || nBoardStatus == 403)
            return fnFailUnread(res, nBoardStatus, nBoardStatus == 404 ? 40 : 4,
                                nBoardStatus == 404 ? "Board not found."
                                                    : "The board belongs to someone else.");
        if (t_nBytesIn > nMax)
            return fnFailUnread(res, 413, 8, kTooLarge);
        return fnFailUnread(res, 400, 1, "The multipart body is malformed or incomplete.");
    }
    auto& fields = form.m_text.m_fields;
    if (form.m_text.m_bDuplicate || !fields.count("board") || !fields.count("note") || !form.m_bImageDone)
        return fnFail(res, 400, 1, "A pin needs exactly one board, note and image.");
    if (!nBoardStatus && !fnCheckBoard(fields["board"]))
        return fnFail(res, nBoardStatus, nBoardStatus == 404 ? 40 : 4,
                      nBoardStatus == 404 ? "Board not found." : "The board belongs to someone else.");

    CPinRow pin;
    pin.m_strUserName = grant->m_user.m_strUserName;
    pin.m_strBoardSlug = board->m_strSlug;
    pin.m_strNote = fields["note"];
    pin.m_strFileName = form.m_strFileName;
    pin.m_strContentType = form.m_strContentType;
    pin.m_nSize = form.m_pImage->fnSize();
    pin.m_strSha256 = form.m_pImage->fnSha256();
    pin.m_strImagePath = m_options.m_strDataDir + "/" + pin.m_strSha256;
    auto nId =
        m_store.fnAddPin(pin, board->m_nId, [&] { return form.m_pImage->fnPlace(pin.m_strImagePath); });
    if (!nId)
        return fnFail(res, 500, 10, "The pin could not be stored.");
    std::string url = fnPublicBase(req) + "/" + fnUrlEncode(pin.m_strUserName) + "/" +
                      fnUrlEncode(pin.m_strBoardSlug) + "/#pin-" + std::to_string(*nId);
    fnJsonReply(
        nullptr, res, 201,
        fnJsonData({{"id", std::to_string(*nId)}, {"link", ""}, {"note", pin.m_strNote}, {"url", url}}));
}

void CStandInServer::fnOnBoardPage(const CRequest& req, CResponse& res)
{
    auto board = m_store.fnFindBoard(req.matches[1], req.matches[2]);
    if (!board)
        return fnHtml(res, 404, fnErrorPage("Not found", "There is no such board."));
    fnHtml(res, 200, fnBoardPage(*board, m_store.fnPins(board->m_strUserName, board->m_strSlug)));
}

void CStandInServer::fnOnUserPage(const CRequest& req, CResponse& res)
{
    auto user = m_store.fnFindUser(req.matches[1]);
    if (!user)
        return fnHtml(res, 404, fnErrorPage("Not found", "There is no such account."));
    std::vector<CBoardRow> boards;
    for (auto& board : m_store.fnBoards())
        if (board.m_strUserName == user->m_strUserName)
            boards.push_back(board);
    fnHtml(res, 200, fnUserPage(*user, boards));
}

void CStandInServer::fnOnImage(const CRequest& req, CResponse& res)
{
    auto pin = m_store.fnPinByImage(req.matches[1]);
    int nFd = pin ? ::open(pin->m_strImagePath.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (nFd < 0)
        return fnHtml(res, 404, fnErrorPage("Not found", "There is no such image."));
    struct stat info
    {
    };
    ::fstat(nFd, &info);
    auto pFd = std::make_shared<int>(nFd);
    res.set_header("Cache-Control", "max-age=86400, immutable");
    res.set_content_provider(
        static_cast<std::size_t>(info.st_size), pin->m_strContentType,
        [pFd](std::size_t nOffset, std::size_t nLength, httplib::DataSink& sink) {
            char buffer[1 << 16];
            ssize_t nRead =
                ::pread(*pFd, buffer, std::min(nLength, sizeof buffer), static_cast<off_t>(nOffset));
            return nRead > 0 && sink.write(buffer, static_cast<std::size_t>(nRead));
        },
        [pFd](bool) { ::close(*pFd); });
}
