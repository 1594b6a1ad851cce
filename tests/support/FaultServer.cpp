/*
 * A scripted loopback HTTP server: an accept thread starts one thread per connection, and each
 * connection serves requests in turn through fnServeOne, which reads the head, takes a rule and
 * acts on it. m_rules and m_requests are shared by all connection threads under m_mutex. Every
 * loop polls in kPollMs steps and checks m_bStop, so the destructor can set it and join each
 * thread.
 */
#include "tests/support/FaultServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A head that outgrows this ends the connection; the check runs before each read of up to 4096
// bytes, so it may overshoot by one read.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// The longest a loop waits before it looks at the stop flag again.
constexpr int kPollMs = 20;

struct CRequest
{
    std::string m_strHead; // request line and headers, up to and including the blank line
    std::string m_strLine; // "METHOD target"
    std::uint64_t m_nContentLength = 0;
};

bool fnSendAll(int nFd, const char* pData, std::size_t nSize)
{
    while (nSize > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE; partial sends loop
        // until all bytes are out.
        const ssize_t nSent = ::send(nFd, pData, nSize, MSG_NOSIGNAL);
        if (nSent <= 0)
            return false;
        pData += nSent;
        nSize -= static_cast<std::size_t>(nSent);
    }
    return true;
}

bool fnSendAll(int nFd, const std::string& text)
{
    return fnSendAll(nFd, text.data(), text.size());
}

// Reads the head of a message (request or reply), leaving any body bytes after it in extra.
bool fnReadHead(int nFd, std::string& head, std::string& extra, const std::atomic<bool>& stop)
{
    std::string text;
    char buffer[4096];
    while (!stop) {
        // Bytes read past the blank line already belong to the body: with "GET /
        // HTTP/1.1\r\n\r\nab" the head ends at the blank line and extra is "ab".
        if (const std::size_t nEnd = text.find("\r\n\r\n"); nEnd != std::string::npos) {
            head = text.substr(0, nEnd + 4);
            extra = text.substr(nEnd + 4);
            return true;
        }
        if (text.size() > kMaxHeaderBytes)
            return false;
        pollfd wait{nFd, POLLIN, 0};
        if (::poll(&wait, 1, kPollMs) <= 0)
            continue;
        const ssize_t nRead = ::recv(nFd, buffer, sizeof buffer, 0);
        // 0 means the peer closed.
        if (nRead <= 0)
            return false;
        text.append(buffer, static_cast<std::size_t>(nRead));
    }
    return false;
}

// Reads until body holds nSize bytes.
bool fnReadBody(int nFd, std::string& body, std::uint64_t nSize, const std::atomic<bool>& stop)
{
    std::string buffer(256 * 1024, '\0');
    while (body.size() < nSize && !stop) {
        pollfd wait{nFd, POLLIN, 0};
        if (::poll(&wait, 1, kPollMs) <= 0)
            continue;
        // Reads no more than is still owed, so bytes of a following request stay in the socket.
        const std::size_t nWant = std::min<std::uint64_t>(buffer.size(), nSize - body.size());
        const ssize_t nRead = ::recv(nFd, buffer.data(), nWant, 0);
        if (nRead <= 0)
            return false;
        body.append(buffer.data(), static_cast<std::size_t>(nRead));
    }
    return body.size() == nSize;
}

std::uint64_t fnContentLength(const std::string& head)
{
    std::string lower = head;
    // A lowercased copy finds the header in any case; the number is then parsed from the original
    // at the same offset.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t nAt = lower.find("\r\ncontent-length:");
    // 17 is the length of the searched text; a missing header counts as length 0.
    return nAt == std::string::npos ? 0 : std::stoull(head.substr(nAt + 17));
}

std::string fnReplyHead(int nStatus, const std::string& body, std::uint64_t nLength)
{
    // A body starting with '{' is sent as JSON, anything else as HTML.
    const char* pszType = !body.empty() && body[0] == '{' ? "application/json" : "text/html";
    // The length is passed apart from the body, so Huge can announce more bytes than it first
    // sends.
    return "HTTP/1.1 " + std::to_string(nStatus) + " Fault\r\nContent-Type: " + pszType +
           "\r\nContent-Length: " + std::to_string(nLength) + "\r\n\r\n";
}

int fnListen(int& nPort)
{
    const int nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int nOne = 1;
    ::setsockopt(nFd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof nOne);
    // A small receive buffer, inherited by every connection, makes an unread upload stall soon.
    int nSmall = 16 * 1024;
    ::setsockopt(nFd, SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof nSmall);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 from the zeroed address lets the kernel choose; getsockname reads the chosen port
    // back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    if (::bind(nFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(nFd, 16) != 0 ||
        ::getsockname(nFd, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
        ::close(nFd);
        throw std::runtime_error("the fault server cannot listen");
    }
    nPort = ntohs(address.sin_port);
    return nFd;
}

int fnConnect(int nPort)
{
    const int nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(nPort));
    if (::connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(nFd);
        return -1;
    }
    return nFd;
}
} // namespace

// The port was bound and then released, so a connection to it is refused unless something binds it
// again.
int fnClosedPort()
{
    int nPort = 0;
    ::close(fnListen(nPort));
    return nPort;
}

CFaultServer::CFaultServer(std::vector<CFaultRule> rules, int upstreamPort)
    : m_nUpstreamPort(upstreamPort), m_rules(std::move(rules))
{
    // Set before the thread starts, since fnAcceptLoop reads m_nListen.
    m_nListen = fnListen(m_nPort);
    m_acceptThread = std::thread([this] { fnAcceptLoop(); });
}

CFaultServer::~CFaultServer()
{
    // Each loop sees the flag within one poll period; the accept thread is joined first, so no
    // thread is added to m_connections while they are joined.
    m_bStop = true;
    m_acceptThread.join();
    ::close(m_nListen);
    for (std::thread& connection : m_connections)
        connection.join();
}

void CFaultServer::fnSetRules(std::vector<CFaultRule> rules)
{
    // Rules a connection has already taken are copies and keep acting.
    std::lock_guard lock(m_mutex);
    m_rules = std::move(rules);
}

std::vector<std::string> CFaultServer::fnRequestLines() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    for (const CSeenRequest& request : m_requests)
        lines.push_back(request.m_strLine);
    return lines;
}

std::vector<CSeenRequest> CFaultServer::fnRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::string CSeenRequest::fnHeader(const std::string& name) const
{
    // Case-sensitive, and the leading CRLF keeps the request line from matching: "Content-Type" in
    // "...\r\nContent-Type: text/html\r\n" gives "text/html".
    const std::string key = "\r\n" + name + ": ";
    const std::size_t nAt = m_strHead.find(key);
    if (nAt == std::string::npos)
        return {};
    const std::size_t nStart = nAt + key.size();
    return m_strHead.substr(nStart, m_strHead.find("\r\n", nStart) - nStart);
}

void CFaultServer::fnAcceptLoop()
{
    while (!m_bStop) {
        pollfd wait{m_nListen, POLLIN, 0};
        if (::poll(&wait, 1, kPollMs) <= 0)
            continue;
        const int nFd = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (nFd < 0)
            continue;
        ++m_nConnections;
        std::lock_guard lock(m_mutex);
        // The vector is appended under the mutex.
        m_connections.emplace_back([this, nFd] { fnServe(nFd); });
    }
}

void CFaultServer::fnServe(int nFd)
{
    // Keeps serving requests on one connection until a request ends it or the server stops.
    while (!m_bStop && fnServeOne(nFd)) {
    }
    ::close(nFd);
}

CFaultRule CFaultServer::fnTakeRule(const std::string& requestLine, const std::string& head,
                                    std::size_t& nIndex)
{
    std::lock_guard lock(m_mutex);
    nIndex = m_requests.size();
    // Recorded before any body is read, so a request whose upload never arrives still shows;
    // nIndex lets fnRecordBody fill in the body later.
    m_requests.push_back({requestLine, head, {}});
    for (CFaultRule& rule : m_rules) {
        // The first rule in order whose prefix starts the line and that has uses left wins; a
        // count of 1 serves one request and then is 0 and skipped, while -1 never runs out.
        if (rule.m_nTimes == 0 || requestLine.rfind(rule.m_strPrefix, 0) != 0)
            continue;
        if (rule.m_nTimes > 0)
            --rule.m_nTimes;
        return rule;
    }
    // Unmatched requests go upstream when there is one, else get a JSON 404.
    if (m_nUpstreamPort)
        return CFaultRule{"", EFault::Forward, 0, "", -1};
    return CFaultRule{"", EFault::Reply, 404, "{\"message\": \"Not found.\"}", -1};
}

void CFaultServer::fnRecordBody(std::size_t nIndex, const std::string& body)
{
    std::lock_guard lock(m_mutex);
    m_requests.at(nIndex).m_strBody = body;
}

// Holds a stalled connection until the client gives up on it or the server stops.
void CFaultServer::fnWaitForClose(int nFd) const
{
    while (!m_bStop) {
        // POLLRDHUP reports the peer's shutdown without reading any data.
        pollfd wait{nFd, POLLRDHUP, 0};
        if (::poll(&wait, 1, kPollMs) > 0 && (wait.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return;
    }
}

// Sends the reply's body a byte at a time until it is all out or the client gives up.
bool CFaultServer::fnDrip(int nFd, const CFaultRule& rule) const
{
    if (!fnSendAll(nFd, fnReplyHead(rule.m_nStatus, rule.m_strBody, rule.m_strBody.size())))
        return false;
    for (const char byte : rule.m_strBody) {
        if (m_bStop || !fnSendAll(nFd, &byte, 1))
            return false;
        pollfd wait{nFd, POLLRDHUP, 0};
        // The poll is both the pause between bytes and the watch for a close: a 10-byte body takes
        // about one second.
        if (::poll(&wait, 1, s_nDripMs) > 0 && (wait.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return false;
    }
    return true;
}

// Serves one request; false when the connection is to be closed.
bool CFaultServer::fnServeOne(int nFd)
{
    CRequest request;
    std::string body;
    if (!fnReadHead(nFd, request.m_strHead, body, m_bStop))
        return false;
    const std::string firstLine = request.m_strHead.substr(0, request.m_strHead.find("\r\n"));
    // Cuts the protocol version: "GET /x HTTP/1.1" becomes "GET /x".
    request.m_strLine = firstLine.substr(0, firstLine.rfind(' '));
    request.m_nContentLength = fnContentLength(request.m_strHead);
    std::size_t nIndex = 0;
    const CFaultRule rule = fnTakeRule(request.m_strLine, request.m_strHead, nIndex);
    // Returns before any body is read; with the small receive buffer the client's upload soon
    // stalls.
    if (rule.m_eFault == EFault::StallInUpload)
        return fnWaitForClose(nFd), false;
    if (rule.m_eFault == EFault::Close)
        return false;
    const bool bBodyRead = fnReadBody(nFd, body, request.m_nContentLength, m_bStop);
    // Stored even when only part of the body came, so a test can see how far an upload got.
    fnRecordBody(nIndex, body);
    if (!bBodyRead)
        return false;
    switch (rule.m_eFault) {
    case EFault::Reply:
        return fnSendAll(nFd,
                         fnReplyHead(rule.m_nStatus, rule.m_strBody, rule.m_strBody.size()) + rule.m_strBody);
    case EFault::StallBeforeReply:
        return fnWaitForClose(nFd), false;
    case EFault::StallInReply:
        // Announces the whole body but sends half: of 10 bytes, 5.
        fnSendAll(nFd, fnReplyHead(rule.m_nStatus, rule.m_strBody, rule.m_strBody.size()) +
                           rule.m_strBody.substr(0, rule.m_strBody.size() / 2));
        return fnWaitForClose(nFd), false;
    case EFault::Garbage:
        fnSendAll(nFd, std::string("\x00\xff\x13garbage, not HTTP\r\n\r\n\x7f", 26));
        return false;
    case EFault::Huge: {
        const std::string start = "{\"id\": \"";
        if (!fnSendAll(nFd, fnReplyHead(200, start, s_nHugeBytes) + start))
            return false;
        const std::string filler(64 * 1024, 'x');
        // Of 50331648 announced bytes, 8 go with the head, then 767 full chunks and a last one of
        // 65528.
        for (std::uint64_t nSent = start.size(); nSent < s_nHugeBytes && !m_bStop; nSent += filler.size())
            if (!fnSendAll(nFd, filler.data(), std::min<std::uint64_t>(filler.size(), s_nHugeBytes - nSent)))
                return false;
        return true;
    }
    case EFault::Drip:
        return fnDrip(nFd, rule);
    case EFault::Forward:
    case EFault::ForwardDropReply:
        break;
    // Already handled above; listed so the switch covers every value.
    case EFault::StallInUpload:
    case EFault::Close:
        return false;
    }
    // Forwarded: one upstream connection per request, its reply read whole before it is passed on.
    const int nUp = fnConnect(m_nUpstreamPort);
    if (nUp < 0)
        return false;
    std::string replyHead, replyBody;
    // The client's head is passed on unchanged; the reply body is read by its Content-Length, 0
    // when it has none.
    const bool bRelayed = fnSendAll(nUp, request.m_strHead) && fnSendAll(nUp, body) &&
                          fnReadHead(nUp, replyHead, replyBody, m_bStop) &&
                          fnReadBody(nUp, replyBody, fnContentLength(replyHead), m_bStop);
    ::close(nUp);
    // ForwardDropReply closes after upstream has handled the request, so its effects stay but the
    // client sees no reply.
    if (!bRelayed || rule.m_eFault == EFault::ForwardDropReply)
        return false;
    return fnSendAll(nFd, replyHead) && fnSendAll(nFd, replyBody);
}
