#pragma once

// How the stand-in reads its connections.
//
// Debian's cpp-httplib 0.11.4 is a compiled library (libcpp-httplib.so): its CPPHTTPLIB_* limits
// were fixed when it was built, so defining them here changes nothing. Inside it, a request's head
// is read line by line with no cap on the number of lines, one line grows until its LF arrives,
// a body declared beyond the payload limit is read whole before the 413, and an idle kept-alive
// connection holds a worker for the whole keep-alive time. A pre-routing check alone would come
// too late: by then the whole head is in memory.
//
// The library does let a subclass take over an accepted connection (process_and_close_socket)
// and still parses requests for it from any Stream (process_request). So each connection is read
// through CConnection, which gives the library at most the head and body a request may have and
// nothing after the request's deadline: the library meets the end of its input where a hostile
// peer meant to go on, and the reply (431, 413) is chosen from what CConnection recorded. Memory
// per connection stays within the head cap, the small-body cap and one read buffer. Idle waits
// happen here too, so an idle connection can be let go when others are queuing for a worker.
// A chunked body's framing lines are bounded here as well: a route that lifts the body limit
// counts only the chunks' data.

#include "service/ChunkFraming.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <httplib.h>
#include <openssl/ssl.h>
#include <optional>
#include <string>
#include <vector>

using CSteadyClock = std::chrono::steady_clock;

struct CConnectionLimits
{
    std::size_t m_nMaxHeadBytes = 64 * 1024; // request line and header lines together
    std::size_t m_nMaxHeaderLines = 100;
    std::uint64_t m_nMaxSmallBody = 64 * 1024;   // a body's budget until its route grants more
    std::chrono::milliseconds m_idle{5000};      // wait for the next request on an open connection
    std::chrono::milliseconds m_request{10000};  // from its first byte, the head and a small body
    std::chrono::milliseconds m_io{30000};       // any single wait to read or write
    std::chrono::milliseconds m_evictAfter{250}; // idle this long while connections queue: let go
};

enum class EOverflow
{
    None,
    Head,    // more header lines or head bytes than allowed
    Body,    // more body bytes than the route allows
    Framing, // a line of a chunked body's framing longer than CChunkFraming allows
};

// One accepted connection (plain or TLS) as the library's Stream, with the limits above. Owns the
// socket and the TLS session and closes both.
class CConnection : public httplib::Stream
{
public:
    CConnection(int nFd, SSL* pSsl, const CConnectionLimits& limits, std::function<bool()> fnStopping,
                std::function<std::size_t()> fnWaiting);
    ~CConnection() override;
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // The connection the calling worker serves, or nullptr.
    static CConnection* fnCurrent();

    bool fnIsTls() const { return m_pSsl != nullptr; }
    // The TLS handshake, within the request deadline.
    bool fnHandshake();
    // Waits for the next request's first byte. False when the connection is to end instead: the
    // server stops, the wait since idleSince exceeds the idle time, or others queue for a worker
    // while this one has been idle for a moment.
    bool fnWaitForRequest(CSteadyClock::time_point idleSince);
    // A new request starts: its head is counted afresh and its deadline runs.
    void fnBeginRequest();
    // The body budget of the request's route, in bytes as they arrive (chunk framing counts);
    // bLong lifts the request deadline, leaving the time-out of each single read. A bChunked
    // body's framing lines are bounded whatever the budget (CChunkFraming).
    void fnSetBodyLimit(std::uint64_t nMaxBytes, bool bLong, bool bChunked);
    EOverflow fnOverflow() const { return m_eOverflow; }
    bool fnWroteReply() const { return m_bWrote; }
    // The reply is the connection's last: its request was not read whole.
    void fnMarkClose() { m_bMustClose = true; }
    bool fnMustClose() const { return m_bMustClose || m_eOverflow != EOverflow::None; }
    // Ends the connection after such a reply: the write side closes (the peer sees the reply and
    // then the end), what the peer still sends is read and dropped for a short while so that the
    // close does not reset the reply away, and then the read side closes.
    void fnCloseAfterReply();
    // Ends the connection now, both ways: the reply the library then writes goes nowhere.
    void fnDropWithoutReply();

    // httplib::Stream
    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* pData, size_t nSize) override;
    ssize_t write(const char* pData, size_t nSize) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return m_nFd; }

private:
    enum class EWait
    {
        Ready,
        TimedOut,
        Failed,
    };
    // Waits until the socket is ready for events or the deadline passes; bShort gives up early on
    // a request (not a long upload) that stalls while others queue.
    EWait fnWait(short nEvents, CSteadyClock::time_point deadline, bool bShort) const;
    CSteadyClock::time_point fnReadDeadline() const;
    ssize_t fnFill();
    bool fnOthersWaiting() const { return m_fnWaiting && m_fnWaiting() > 0; }

    int m_nFd;
    SSL* m_pSsl;
    std::string m_strPeer; // taken at the start: a peer that has gone has no address any more
    int m_nPeerPort = -1;
    CConnectionLimits m_limits;
    std::function<bool()> m_fnStopping;
    std::function<std::size_t()> m_fnWaiting;

    std::vector<char> m_buffer;
    std::size_t m_nBufferAt = 0, m_nBufferEnd = 0;
    CSteadyClock::time_point m_lastByte;

    // The current request.
    CSteadyClock::time_point m_deadline;
    bool m_bLong = false;
    bool m_bInHead = true;
    std::size_t m_nHeadBytes = 0, m_nLines = 0, m_nLineBytes = 0;
    char m_cLast = 0;
    std::uint64_t m_nBodyLeft = 0;
    std::optional<CChunkFraming> m_framing; // a chunked body's
    EOverflow m_eOverflow = EOverflow::None;
    bool m_bWrote = false;
    bool m_bMustClose = false;
    bool m_bBroken = false; // a read or write failed: no clean TLS close
};
