#include "TestServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {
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

std::string fnPatternBytes(size_t size, unsigned seed)
{
    std::string strBytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        strBytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return strBytes;
}
