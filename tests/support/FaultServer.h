#pragma once

// The scripted loopback HTTP/1.1 server of the tests: it answers, stalls, errs or closes on the
// requests its rules name, records every request as it arrived, and passes the rest on to an
// upstream server (the real stand-in) or answers them 404. So a test can break one request of a
// run and check what the service stored of the others, or read the bytes a client sent.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class EFault
{
    Reply,            // answer with the rule's status and body
    StallBeforeReply, // read the whole request, then never answer
    StallInReply,     // send the headers and half the body of a reply, then nothing more
    StallInUpload,    // read the request headers, never its body
    Garbage,          // answer with bytes that are not HTTP, then close
    Close,            // close without a word once the request's head has arrived
    Huge,             // 200 with a body of s_nHugeBytes
    Drip,             // the headers, then the body a byte every s_nDripMs: slow, but never stalled
    Forward,          // pass the request upstream and its reply back
    ForwardDropReply, // pass the request upstream, then close without its reply
};

struct CFaultRule
{
    std::string m_strPrefix; // matched against "METHOD target", e.g. "POST /v1/pins/"; "" takes any
    EFault m_eFault = EFault::Forward;
    int m_nStatus = 200;
    std::string m_strBody;
    int m_nTimes = -1; // matching requests the rule takes; -1 for all of them
};

// One request as it arrived: head (request line and headers, blank line included) and body (what
// was read of it).
struct CSeenRequest
{
    std::string m_strLine; // "METHOD target"
    std::string m_strHead;
    std::string m_strBody;

    std::string fnRequestLine() const { return m_strHead.substr(0, m_strHead.find("\r\n")); }
    // The value of the first header spelled exactly "Name: "; empty when there is none.
    std::string fnHeader(const std::string& name) const;
};

class CFaultServer
{
public:
    static constexpr std::uint64_t s_nHugeBytes = 48ull * 1024 * 1024;
    static constexpr int s_nDripMs = 100;

    // upstreamPort 0: requests that no rule takes get a 404.
    explicit CFaultServer(std::vector<CFaultRule> rules, int upstreamPort = 0);
    ~CFaultServer();
    CFaultServer(const CFaultServer&) = delete;
    CFaultServer& operator=(const CFaultServer&) = delete;

    int fnPort() const { return m_nPort; }
    std::string fnBaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }
    std::string fnUrl(const std::string& path) const { return fnBaseUrl() + path; }
    void fnSetRules(std::vector<CFaultRule> rules);
    std::vector<std::string> fnRequestLines() const;     // "METHOD target" of every request seen
    std::vector<CSeenRequest> fnRequests() const;        // every request seen, in the order they came
    int fnConnections() const { return m_nConnections; } // connections accepted so far

private:
    void fnAcceptLoop();
    void fnServe(int nFd);
    bool fnServeOne(int nFd);
    CFaultRule fnTakeRule(const std::string& requestLine, const std::string& head, std::size_t& nIndex);
    void fnRecordBody(std::size_t nIndex, const std::string& body);
    void fnWaitForClose(int nFd) const;
    bool fnDrip(int nFd, const CFaultRule& rule) const;

    int m_nListen = -1;
    int m_nPort = 0;
    int m_nUpstreamPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nConnections{0};
    mutable std::mutex m_mutex;
    std::vector<CFaultRule> m_rules;
    std::vector<CSeenRequest> m_requests;
    std::vector<std::thread> m_connections;
    std::thread m_acceptThread;
};

// A loopback port on which nothing listens (bound once, then closed).
int fnClosedPort();
