/*
 * Wraps one accepted socket, plain or TLS, as the library's Stream and limits what the library may
 * read from it. fnFill loads a 16 KiB buffer with a non-blocking recv or SSL_read and, when
 * nothing is there, waits through fnWait in 100 ms slices that check the stop flag, the deadline
 * and whether a stalled short request should give way. read hands those bytes on: it counts head
 * bytes and lines up to the blank line, then charges the body budget and the chunk framing. It
 * records the first overflow, after which every read fails. fnBeginRequest resets this per-request
 * state before each request, and fnSetBodyLimit then replaces the small-body budget.
 */
#include "service/Connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Set by the constructor on the thread that builds the connection and cleared by the destructor
// only if it still points at that connection, so fnCurrent gives each worker its own connection.
thread_local CConnection* t_pCurrent = nullptr;

// Waits are cut into slices so that a stopping server is noticed soon.
constexpr int kSliceMs = 100;
constexpr std::size_t kReadBuffer = 16 * 1024;

// The next poll timeout: the time left before the deadline, clamped to 0..100 ms. With 250 ms left
// it gives 100, with 30 ms left 30, and once the deadline has passed 0.
int fnSliceMs(CSteadyClock::time_point deadline)
{
    auto nLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - CSteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(nLeft, 0, kSliceMs));
}

// Fills ip and port for IPv4 or IPv6 only; for any other family ip becomes the empty text and port
// is left as it was.
void fnAddress(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// EINTR counts as "try again" along with the would-block codes, so an interrupted call is retried
// rather than taken as a failure.
bool fnWouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
} // namespace

CConnection::CConnection(int nFd, SSL* pSsl, const CConnectionLimits& limits,
                         std::function<bool()> fnStopping, std::function<std::size_t()> fnWaiting)
    : m_nFd(nFd), m_pSsl(pSsl), m_limits(limits), m_fnStopping(std::move(fnStopping)),
      m_fnWaiting(std::move(fnWaiting)), m_lastByte(CSteadyClock::now())
{
    // The peer address is read at once, while the peer is still connected, and the first request's
    // deadline starts running from construction.
    t_pCurrent = this;
    sockaddr_storage address{};
    socklen_t nLength = sizeof address;
    if (::getpeername(m_nFd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0)
        fnAddress(address, m_strPeer, m_nPeerPort);
    fnBeginRequest();
}

CConnection::~CConnection()
{
    if (t_pCurrent == this)
        t_pCurrent = nullptr;
    // A close notice is sent only when no read or write has failed, and never after
    // fnCloseAfterReply or fnDropWithoutReply, which mark the connection broken. The session and
    // then the socket are released here because this object owns both.
    if (m_pSsl) {
        if (!m_bBroken)
            SSL_shutdown(m_pSsl);
        SSL_free(m_pSsl);
    }
    ::shutdown(m_nFd, SHUT_RDWR);
    ::close(m_nFd);
}

CConnection* CConnection::fnCurrent()
{
    return t_pCurrent;
}

// Loops poll in slices rather than making one long wait, so that stopping, the deadline and
// eviction are each checked at least every 100 ms. A poll that times out or is interrupted just
// goes round again. POLLHUP or POLLERR count as Ready, so the following read or write meets the
// error itself.
CConnection::EWait CConnection::fnWait(short nEvents, CSteadyClock::time_point deadline, bool bShort) const
{
    for (;;) {
        if (m_fnStopping && m_fnStopping())
            return EWait::Failed;
        auto now = CSteadyClock::now();
        if (now >= deadline)
            return EWait::TimedOut;
        // A short request that stalls halfway gives its worker up when others need one.
        if (bShort && now - m_lastByte >= m_limits.m_evictAfter && fnOthersWaiting())
            return EWait::TimedOut;
        pollfd wait{m_nFd, nEvents, 0};
        int nReady = ::poll(&wait, 1, fnSliceMs(deadline));
        if (nReady > 0)
            return (wait.revents & POLLNVAL) ? EWait::Failed : EWait::Ready;
        if (nReady < 0 && errno != EINTR)
            return EWait::Failed;
    }
}

bool CConnection::fnHandshake()
{
    // The handshake shares the request time limit, and m_lastByte restarts here so that a stall
    // counts from the start of the handshake.
    auto deadline = CSteadyClock::now() + m_limits.m_request;
    m_lastByte = CSteadyClock::now();
    for (;;) {
        // The error queue is emptied before each SSL call so that SSL_get_error judges only this
        // call.
        ERR_clear_error();
        int nResult = SSL_accept(m_pSsl);
        if (nResult == 1)
            return true;
        int nError = SSL_get_error(m_pSsl, nResult);
        // Only WANT_READ and WANT_WRITE can be waited out; any other error gives 0 events and ends
        // the handshake as broken, so the destructor sends no close notice.
        short nEvents = nError == SSL_ERROR_WANT_READ ? POLLIN : nError == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!nEvents || fnWait(nEvents, deadline, true) != EWait::Ready) {
            m_bBroken = true;
            return false;
        }
    }
}

bool CConnection::fnWaitForRequest(CSteadyClock::time_point idleSince)
{
    // Bytes already buffered, or decrypted bytes OpenSSL still holds, mean the next request has
    // arrived without any poll.
    if (m_nBufferAt < m_nBufferEnd || (m_pSsl && SSL_pending(m_pSsl) > 0))
        return true; // the next request came along with the last one
    // A request that is already there is served, however long the connection waited.
    for (int nSliceMs = 0;; nSliceMs = kSliceMs) {
        pollfd wait{m_nFd, POLLIN, 0};
        // The first pass polls with a zero timeout and only later passes wait a full slice. So
        // data that is already there is taken before any idle or eviction check can end the
        // connection.
        int nReady = ::poll(&wait, 1, nSliceMs);
        if (nReady > 0)
            return true;
        if ((nReady < 0 && errno != EINTR) || (m_fnStopping && m_fnStopping()))
            return false;
        auto now = CSteadyClock::now();
        if (now - idleSince >= m_limits.m_idle)
            return false;
        if (now - idleSince >= m_limits.m_evictAfter && fnOthersWaiting())
            return false;
    }
}

void CConnection::fnBeginRequest()
{
    // Resets every per-request counter; the body budget falls back to the small-body cap until
    // fnSetBodyLimit grants more, and any chunk framing from the previous request is dropped.
    m_lastByte = CSteadyClock::now();
    m_deadline = m_lastByte + m_limits.m_request;
    m_bLong = false;
    m_bInHead = true;
    m_nHeadBytes = m_nLines = m_nLineBytes = 0;
    m_cLast = 0;
    m_nBodyLeft = m_limits.m_nMaxSmallBody;
    m_framing.reset();
    m_eOverflow = EOverflow::None;
    m_bWrote = false;
    m_bMustClose = false;
}

void CConnection::fnSetBodyLimit(std::uint64_t nMaxBytes, bool bLong, bool bChunked)
{
    // Replaces the remaining budget rather than adding to it. Head bytes are counted separately,
    // so the new budget covers only body bytes still to come.
    m_nBodyLeft = nMaxBytes;
    m_bLong = bLong;
    if (bChunked)
        m_framing.emplace();
}

CSteadyClock::time_point CConnection::fnReadDeadline() const
{
    // Each read may wait m_io from now, but a short request's read never waits past the request
    // deadline. For example, with 30 s of m_io and the deadline 4 s away, the read gets 4 s.
    auto deadline = CSteadyClock::now() + m_limits.m_io;
    return m_bLong ? deadline : std::min(deadline, m_deadline);
}

void CConnection::fnDropWithoutReply()
{
    ::shutdown(m_nFd, SHUT_RDWR);
    // Marking the connection broken keeps the destructor from trying a TLS close notice on a
    // socket already shut down.
    m_bBroken = true;
    m_bMustClose = true;
}

void CConnection::fnCloseAfterReply()
{
    ::shutdown(m_nFd, SHUT_WR);
    m_bBroken = true; // no TLS close notice can follow on a closed write side
    // The peer's leftover bytes are read raw and thrown away; they are never decrypted, because
    // only the draining matters. The drain stops at 2 s, on stop, at end of stream or on a read
    // error.
    char buffer[1 << 16];
    auto deadline = CSteadyClock::now() + std::chrono::seconds(2);
    while (CSteadyClock::now() < deadline && !(m_fnStopping && m_fnStopping())) {
        pollfd wait{m_nFd, POLLIN, 0};
        if (::poll(&wait, 1, kSliceMs) < 0)
            break;
        if (wait.revents && ::recv(m_nFd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
            break;
    }
    ::shutdown(m_nFd, SHUT_RD);
}

ssize_t CConnection::fnFill()
{
    // The buffer is allocated on first use and then reused. fnFill is only reached once all
    // earlier bytes have been handed on, so it can start again at offset 0.
    if (m_buffer.empty())
        m_buffer.resize(kReadBuffer);
    m_nBufferAt = m_nBufferEnd = 0;
    auto deadline = fnReadDeadline();
    for (;;) {
        short nEvents = POLLIN;
        ssize_t nRead = -1;
        if (m_pSsl) {
            ERR_clear_error();
            int nResult = SSL_read(m_pSsl, m_buffer.data(), static_cast<int>(m_buffer.size()));
            if (nResult > 0) {
                nRead = nResult;
            } else {
                int nError = SSL_get_error(m_pSsl, nResult);
                // A TLS close notice from the peer is reported like a plain end of stream, as 0,
                // and does not mark the connection broken.
                if (nError == SSL_ERROR_ZERO_RETURN)
                    return 0;
                // SSL_read can need to write first, so the wait then turns to POLLOUT.
                if (nError == SSL_ERROR_WANT_WRITE)
                    nEvents = POLLOUT;
                else if (nError != SSL_ERROR_WANT_READ)
                    return m_bBroken = true, -1;
            }
        } else {
            nRead = ::recv(m_nFd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
            if (nRead == 0)
                return 0;
            if (nRead < 0 && !fnWouldBlock())
                return m_bBroken = true, -1;
        }
        if (nRead > 0) {
            m_nBufferEnd = static_cast<std::size_t>(nRead);
            m_lastByte = CSteadyClock::now();
            return nRead;
        }
        // Long uploads pass bShort as false, so a slow large body is not evicted for stalling
        // while others queue.
        if (fnWait(nEvents, deadline, !m_bLong) != EWait::Ready)
            return -1;
    }
}

ssize_t CConnection::read(char* pData, size_t nSize)
{
    if (nSize == 0)
        return 0;
    // An overflow is sticky: once recorded, every later read fails until fnBeginRequest clears it,
    // so the library never gets past the limit.
    if (m_eOverflow != EOverflow::None)
        return -1;
    // The body budget is spent and the library still wants bytes. This is recorded as a body
    // overflow rather than an end of stream, so the reply can be chosen from it.
    if (!m_bInHead && m_nBodyLeft == 0) {
        // The library asks for more than the route allows.
        m_eOverflow = EOverflow::Body;
        return -1;
    }
    if (m_nBufferAt == m_nBufferEnd) {
        ssize_t nRead = fnFill();
        if (nRead <= 0)
            return nRead;
    }
    // A single call never hands on more than the buffer holds, even if the library asks for more.
    std::size_t nTake = std::min(nSize, m_nBufferEnd - m_nBufferAt);
    const char* pFrom = m_buffer.data() + m_nBufferAt;
    if (m_bInHead) {
        // Lines end at LF; the head ends at the first line after the request line that is CR LF
        // alone, as the library reads it. Nothing past the caps reaches the library.
        for (std::size_t i = 0; i < nTake; ++i) {
            // Every head byte counts, line endings included, and the byte over the cap is refused
            // before it is copied.
            if (++m_nHeadBytes > m_limits.m_nMaxHeadBytes) {
                m_eOverflow = EOverflow::Head;
                return -1;
            }
            char c = pFrom[i];
            if (c != '\n') {
                ++m_nLineBytes;
                m_cLast = c;
                continue;
            }
            // A line is blank only when it is not the first line and holds just a CR before its
            // LF. For "GET / HTTP/1.1\r\n", "Host: x\r\n" and then "\r\n", the third LF sees
            // m_nLines 2, one byte and CR, so the head ends there. A bare "\n" line does not end
            // the head.
            bool bBlank = m_nLines > 0 && m_nLineBytes == 1 && m_cLast == '\r';
            ++m_nLines;
            m_nLineBytes = 0;
            m_cLast = c;
            if (bBlank) {
                m_bInHead = false;
                // The take is cut at the blank line's LF, so any body bytes in the same buffer
                // stay buffered and are charged to the body budget on the next call.
                nTake = i + 1;
                break;
            }
            // The request line is one of the lines, so with a cap of 100 header lines the 102nd
            // line fails. The blank line that ends the head returns before this check and is never
            // counted.
            if (m_nLines > m_limits.m_nMaxHeaderLines + 1) {
                m_eOverflow = EOverflow::Head;
                return -1;
            }
        }
    } else {
        // The body take is clamped to the remaining budget. The framing then sees exactly the
        // bytes that will be handed on, and a refused piece is neither copied nor charged.
        nTake = static_cast<std::size_t>(std::min<std::uint64_t>(nTake, m_nBodyLeft));
        if (m_framing && !m_framing->fnPass(pFrom, nTake)) {
            m_eOverflow = EOverflow::Framing;
            return -1;
        }
        m_nBodyLeft -= nTake;
    }
    std::memcpy(pData, pFrom, nTake);
    m_nBufferAt += nTake;
    return static_cast<ssize_t>(nTake);
}

ssize_t CConnection::write(const char* pData, size_t nSize)
{
    std::size_t nDone = 0;
    while (nDone < nSize) {
        short nEvents = POLLOUT;
        ssize_t nWritten = -1;
        if (m_pSsl) {
            ERR_clear_error();
            // After a WANT_* the same piece is offered again, as OpenSSL requires.
            int nPiece = static_cast<int>(std::min<std::size_t>(nSize - nDone, INT_MAX));
            int nResult = SSL_write(m_pSsl, pData + nDone, nPiece);
            if (nResult > 0) {
                nWritten = nResult;
            } else {
                int nError = SSL_get_error(m_pSsl, nResult);
                if (nError == SSL_ERROR_WANT_READ)
                    nEvents = POLLIN;
                else if (nError != SSL_ERROR_WANT_WRITE)
                    return m_bBroken = true, -1;
            }
        } else {
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the failure comes back as an
            // error instead.
            nWritten = ::send(m_nFd, pData + nDone, nSize - nDone, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (nWritten < 0 && !fnWouldBlock())
                return m_bBroken = true, -1;
        }
        if (nWritten > 0) {
            nDone += static_cast<std::size_t>(nWritten);
            // Set once any byte of a reply has gone out, so the caller can tell whether a reply
            // has started.
            m_bWrote = true;
            continue;
        }
        // Writes are bounded only by m_io per wait, never by the request deadline, and they are
        // never evicted.
        if (fnWait(nEvents, CSteadyClock::now() + m_limits.m_io, false) != EWait::Ready)
            return -1;
    }
    // The full size is returned only when every byte is written; a failure partway returns -1,
    // whatever was already sent.
    return static_cast<ssize_t>(nSize);
}

bool CConnection::is_readable() const
{
    // Buffered or TLS-pending bytes count as readable without a wait; otherwise this blocks for up
    // to m_io.
    return m_nBufferAt < m_nBufferEnd || (m_pSsl && SSL_pending(m_pSsl) > 0) ||
           fnWait(POLLIN, CSteadyClock::now() + m_limits.m_io, false) == EWait::Ready;
}

bool CConnection::is_writable() const
{
    return fnWait(POLLOUT, CSteadyClock::now() + m_limits.m_io, false) == EWait::Ready;
}

void CConnection::get_remote_ip_and_port(std::string& ip, int& port) const
{
    ip = m_strPeer;
    port = m_nPeerPort;
}

void CConnection::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t nLength = sizeof address;
    // The local address is read at each call; if getsockname fails, ip and port are left
    // unchanged.
    if (::getsockname(m_nFd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0)
        fnAddress(address, ip, port);
}
