/*
 * Provides loopback servers and file helpers for the api tests. Each raw server opens its
 * listening socket in its constructor and then starts one thread running fnRun. The destructor
 * sets the stop flag, joins that thread and only then closes the socket. The thread waits only
 * through fnWaitReadable, which rechecks the stop flag every 20 ms, so shutdown is prompt.
 * CCannedServer shares its reply text and its recorded requests with the test thread under one
 * mutex.
 */
#include "TestServers.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Loopback requests must never be sent through a proxy named in the environment; every test
// executable of this folder builds this file, so the guard stands here once.
class CNoProxyEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        for (const char* pName :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(pName);
    }
};
const auto* g_pNoProxy = ::testing::AddGlobalTestEnvironment(new CNoProxyEnvironment);

int fnListenLoopback(int& port)
{
    int nSock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (nSock < 0 || ::bind(nSock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(nSock, 8) != 0)
        return -1;
    socklen_t nLen = sizeof addr;
    ::getsockname(nSock, reinterpret_cast<sockaddr*>(&addr), &nLen);
    port = ntohs(addr.sin_port);
    return nSock;
}

// Returns true once fd is readable, a peer's close included, and false only after stop is set. A
// poll error simply starts the next slice.
bool fnWaitReadable(int fd, const std::atomic<bool>& stop)
{
    while (!stop) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) > 0)
            return true;
    }
    return false;
}
} // namespace

CHostileServer::CHostileServer(EHostile mode) : m_eMode(mode)
{
    m_nListen = fnListenLoopback(m_nPort);
    m_thread = std::thread([this] { fnRun(); });
}

CHostileServer::~CHostileServer()
{
    m_bStop = true;
    m_thread.join();
    if (m_nListen >= 0)
        ::close(m_nListen);
}

// Garbage reads once so the request has arrived, then sends the junk without the literal's closing
// NUL. Stall keeps each socket open in held until shutdown, so the client waits on a silent
// connection. Other modes close the connection at once.
void CHostileServer::fnRun()
{
    std::vector<int> held;
    while (m_nListen >= 0 && fnWaitReadable(m_nListen, m_bStop)) {
        int nConn = ::accept(m_nListen, nullptr, nullptr);
        if (nConn < 0)
            continue;
        ++m_nAccepted;
        if (m_eMode == EHostile::Garbage) {
            char buffer[4096];
            if (fnWaitReadable(nConn, m_bStop))
                (void)::read(nConn, buffer, sizeof buffer);
            const char kJunk[] = "\x01\x02 this is not HTTP at all\r\n\r\n";
            (void)::write(nConn, kJunk, sizeof kJunk - 1);
        }
        if (m_eMode == EHostile::Stall)
            held.push_back(nConn);
        else
            ::close(nConn);
    }
    for (int nConn : held)
        ::close(nConn);
}

// The port is free when picked and nothing listens on it after the close, so a connection to it is
// refused unless something else takes the port meanwhile.
int fnClosedPort()
{
    int nPort = 0;
    int nSock = fnListenLoopback(nPort);
    ::close(nSock);
    return nPort;
}

CTempDir::CTempDir()
{
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() / ("corvalen-api-" + std::to_string(random()));
    std::filesystem::create_directories(m_path);
}

CTempDir::~CTempDir()
{
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

std::string CTempDir::fnWrite(const std::string& name, const std::string& bytes) const
{
    std::filesystem::path path = fnPath(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// Byte i is (i * 7 + seed) mod 256. Since 7 is odd, each run of 256 bytes holds every value once,
// zero included. With seed 0, byte 37 is 259 & 0xFF = 3.
std::string fnPatternBytes(size_t size, unsigned seed)
{
    std::string strBytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        strBytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return strBytes;
}

CCannedServer::CCannedServer()
{
    fnSetReply(200, "{}");
    m_nListen = fnListenLoopback(m_nPort);
    m_thread = std::thread([this] { fnRun(); });
}

CCannedServer::~CCannedServer()
{
    m_bStop = true;
    m_thread.join();
    if (m_nListen >= 0)
        ::close(m_nListen);
}

void CCannedServer::fnSetReply(int status, const std::string& body)
{
    std::lock_guard lock(m_mutex);
    m_strReply = "HTTP/1.1 " + std::to_string(status) + " Canned\r\nContent-Type: application/json\r\n" +
                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<std::string> CCannedServer::fnRequests()
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// One connection is served to its end before the next is accepted; later clients wait in the
// backlog.
void CCannedServer::fnRun()
{
    while (m_nListen >= 0 && fnWaitReadable(m_nListen, m_bStop)) {
        int nConn = ::accept(m_nListen, nullptr, nullptr);
        if (nConn < 0)
            continue;
        fnServe(nConn);
        ::close(nConn);
    }
}

// Reads requests off one connection until the peer closes it or the server stops.
void CCannedServer::fnServe(int connection)
{
    std::string strPending;
    char buffer[65536];
    while (fnWaitReadable(connection, m_bStop)) {
        ssize_t nGot = ::read(connection, buffer, sizeof buffer);
        if (nGot <= 0)
            return;
        strPending.append(buffer, static_cast<size_t>(nGot));
        size_t nHeadEnd = strPending.find("\r\n\r\n");
        if (nHeadEnd == std::string::npos)
            continue;
        // A request ends after its head plus Content-Length bytes. With the blank line at offset
        // 34 and Content-Length: 3, nTotal is 34 + 4 + 3 = 41. Without that header the body is
        // taken as empty.
        std::string strLength = fnHeader(strPending.substr(0, nHeadEnd + 4), "Content-Length");
        size_t nTotal = nHeadEnd + 4 + (strLength.empty() ? 0 : std::stoull(strLength));
        if (strPending.size() < nTotal)
            continue;
        std::string strReply;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(strPending.substr(0, nTotal));
            strReply = m_strReply;
        }
        // Bytes past nTotal stay for the next request on this kept-alive connection.
        strPending.erase(0, nTotal);
        if (::write(connection, strReply.data(), strReply.size()) != static_cast<ssize_t>(strReply.size()))
            return;
    }
}

std::string CCannedServer::fnRequestLine(const std::string& request)
{
    return request.substr(0, request.find("\r\n"));
}

std::string CCannedServer::fnBody(const std::string& request)
{
    size_t nHeadEnd = request.find("\r\n\r\n");
    return nHeadEnd == std::string::npos ? std::string() : request.substr(nHeadEnd + 4);
}

// The cut keeps the CRLF that ends the last header line, so each line sits between CRLFs. The key
// begins with CRLF, so the request line never matches. The name, its case and the single space
// after the colon must all match exactly.
std::string CCannedServer::fnHeader(const std::string& request, const std::string& name)
{
    std::string strHead = request.substr(0, request.find("\r\n\r\n") + 2);
    std::string strKey = "\r\n" + name + ": ";
    size_t nAt = strHead.find(strKey);
    if (nAt == std::string::npos)
        return {};
    size_t nStart = nAt + strKey.size();
    return strHead.substr(nStart, strHead.find("\r\n", nStart) - nStart);
}
