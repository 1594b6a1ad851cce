#include "service/Server.h"

#include "rules/Utf8.h"
#include "service/Connection.h"
#include "service/Multipart.h"
#include "service/Pages.h"
#include "service/Replies.h"
#include "service/Routes.h"
#include "service/Text.h"
#include "service/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <httplib.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>

namespace {
double fnNowSeconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

constexpr int kIdleSeconds = 5;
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
using EHandled = httplib::Server::HandlerResponse;

// Sets the connection's body budget for the request's route. Only a pin brings a large body (its
// route asks for it, and its handler checks the size after the token). Every other body is judged
// by its declared size before a byte of it is read (Handled: the 413 is set), and a chunked one is
// cut off by the connection at the limit.
EHandled fnLimitBody(const CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    const bool bLarge = req.method == "POST" && context.m_largeBodyPosts.count(req.path);
    // Chunked exactly when the library reads the body so.
    const bool bChunked = strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
    if (CConnection* pConnection = CConnection::fnCurrent())
        pConnection->fnSetBodyLimit(bLarge ? UINT64_MAX : kMaxSmallBody, bLarge, bChunked);
    if (bLarge || !req.get_header_value_count("Content-Length") ||
        req.get_header_value<std::uint64_t>("Content-Length") <= kMaxSmallBody)
        return EHandled::Unhandled;
    if (fnIsV5Path(req.path))
        fnFailV5Unread(res, 413, 413, kTooLarge);
    else
        fnFailUnread(res, 413, 8, kTooLarge);
    return EHandled::Handled;
}

// The library would run its own multipart parser on a multipart body; our handlers read the raw
// body instead, so the original Content-Type travels under kMultipartHeader.
void fnHideMultipartType(const httplib::Request& constReq)
{
    // The request object is the server's own, not a constant; only its header list changes.
    auto& req = const_cast<httplib::Request&>(constReq);
    std::string type = req.get_header_value("Content-Type");
    if (!fnBoundaryFromContentType(type) && type.rfind("multipart/", 0) != 0)
        return;
    req.headers.erase("Content-Type");
    req.headers.emplace("Content-Type", "application/octet-stream");
    req.headers.emplace(kMultipartHeader, type);
}

EHandled fnBeforeRouting(const CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    fnRequestTally() = {fnNowSeconds(), 0, false};
    if (fnLimitBody(context, req, res) == EHandled::Handled)
        return EHandled::Handled;
    fnHideMultipartType(req);
    return EHandled::Unhandled;
}

void fnReplyToException(const httplib::Request& req, httplib::Response& res, std::exception_ptr pError)
{
    try {
        std::rethrow_exception(pError);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvalen-service: request failed: %s\n", error.what());
    } catch (...) {
    }
    if (fnIsV5Path(req.path))
        fnFailV5(res, 500, 500, "Internal error.");
    else
        fnFail(res, 500, 10, "Internal error.");
}

// A v5 request the library could not serve: v5's refusals carry the HTTP status as their code
// where the document shows none.
void fnReplyToFailureV5(httplib::Response& res, EOverflow eOverflow)
{
    const int nStatus = eOverflow == EOverflow::Head      ? 431
                        : eOverflow == EOverflow::Body    ? 413
                        : eOverflow == EOverflow::Framing ? 400
                                                          : res.status;
    const std::string message = eOverflow == EOverflow::Framing ? kBadChunking
                                : nStatus == 431                ? kHeadTooLarge
                                : nStatus == 413                ? kTooLarge
                                : nStatus == 404                ? "Not found."
                                                                : "Bad request.";
    if (eOverflow != EOverflow::None)
        fnFailV5Unread(res, nStatus, nStatus, message);
    else
        fnFailV5(res, nStatus, nStatus, message);
}

EHandled fnReplyToFailure(const httplib::Request& req, httplib::Response& res)
{
    if (!res.body.empty())
        return EHandled::Unhandled;
    // The connection cut the request off at a limit; the library saw only a broken request.
    CConnection* pConnection = CConnection::fnCurrent();
    const EOverflow eOverflow = pConnection ? pConnection->fnOverflow() : EOverflow::None;
    if (fnIsV5Path(req.path))
        fnReplyToFailureV5(res, eOverflow);
    else if (eOverflow == EOverflow::Head)
        fnFailUnread(res, 431, 8, kHeadTooLarge);
    else if (eOverflow == EOverflow::Framing)
        fnFailUnread(res, 400, 2, kBadChunking);
    else if (eOverflow == EOverflow::Body || res.status == 413)
        fnFailUnread(res, 413, 8, kTooLarge);
    else if (req.path.rfind("/v1/", 0) == 0 || res.status != 404)
        fnFail(res, res.status, 2, res.status == 404 ? "Not found." : "Bad request.");
    else
        fnHtml(res, 404, fnErrorPage("Not found", "There is no page at this address."));
    return EHandled::Handled;
}
} // namespace

CStandInServer::CStandInServer(CServiceOptions options, CStore& store)
    : m_options(std::move(options)), m_pContext(std::make_unique<CRouteContext>(store, m_options))
{
    if (!m_options.m_strCodeAlphabet.empty()) {
        m_pContext->m_codeAlphabet = fnUtf8Characters(m_options.m_strCodeAlphabet);
        if (m_pContext->m_codeAlphabet.empty())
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
    std::string baseUrl = std::string(m_options.m_strTlsCert.empty() ? "http" : "https") + "://" + host +
                          ":" + std::to_string(nPort);
    m_pContext->m_strBaseUrl = baseUrl;
    m_pContext->m_strRedirectUri =
        m_options.m_strRedirectUri.empty() ? baseUrl + "/en/" : m_options.m_strRedirectUri;
    return baseUrl;
}

void CStandInServer::fnServe()
{
    m_pServer->listen_after_bind();
}

void CStandInServer::fnStop()
{
    m_pServer->stop();
}

CRequestTally& fnRequestTally()
{
    thread_local CRequestTally tally;
    return tally;
}

void CStandInServer::fnLogRequest(const httplib::Request& req, const httplib::Response& res)
{
    double dEnd = fnNowSeconds();
    CRequestTally& tally = fnRequestTally();
    double dStart = tally.m_dStart > 0 ? tally.m_dStart : dEnd;
    std::uint64_t nIn = tally.m_bStreamed ? tally.m_nBytesIn : req.body.size();
    tally = CRequestTally();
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

void CStandInServer::fnRoute()
{
    const CRouteContext& context = *m_pContext;
    m_pServer->set_pre_routing_handler([&context](const httplib::Request& req, httplib::Response& res) {
        return fnBeforeRouting(context, req, res);
    });
    m_pServer->set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { fnLogRequest(req, res); });
    m_pServer->set_exception_handler(fnReplyToException);
    m_pServer->set_error_handler(httplib::Server::HandlerWithResponse(fnReplyToFailure));
    fnAddRoutes();
}

void CStandInServer::fnAddRoutes()
{
    auto& server = *m_pServer;
    fnAddV1SignInRoutes(server, *m_pContext);
    fnAddV1BoardRoutes(server, *m_pContext);
    fnAddV1PinRoutes(server, *m_pContext);
    fnAddV5SignInRoutes(server, *m_pContext);
    fnAddV5BoardRoutes(server, *m_pContext);
    fnAddV5PinRoutes(server, *m_pContext);
    // Any other address below /v1/ or /v5/ is an API error, not a page.
    server.Get("/v1/.*",
               [](const httplib::Request&, httplib::Response& res) { fnFail(res, 404, 5, "Not found."); });
    server.Get("/v5/.*", [](const httplib::Request&, httplib::Response& res) {
        fnFailV5(res, 404, 404, "Not found.");
    });
    fnAddPageRoutes(server, *m_pContext);
}
