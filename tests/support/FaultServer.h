#pragma once

// A loopback HTTP/1.1 server that misbehaves on the requests its rules name and passes the rest
// on to an upstream server (the real stand-in), so a test can break one request of a run and
// check what the service stored of the others.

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
    Huge,             // 200 with a body of s_nHugeBytes
    Forward,          // pass the request upstream and its reply back
    ForwardDropReply, // pass the request upstream, then close without its reply
};

struct CFaultRule
{
    std::string m_strPrefix; // matched against "METHOD target", e.g. "POST /v1/pins/"
    EFault m_eFault = EFault::Forward;
    int m_nStatus = 200;
    std::string m_strBody;
    int m_nTimes = -1; // matching requests the rule takes; -1 for all of them
};

class CFaultServer
{
public:
    static constexpr std::uint64_t s_nHugeBytes = 48ull * 1024 * 1024;

    // upstreamPort 0: requests that no rule takes get a 404.
    explicit CFaultServer(std::vector<CFaultRule> rules, int upstreamPort = 0);
    ~CFaultServer();
    CFaultServer(const CFaultServer&) = delete;
    CFaultServer& operator=(const CFaultServer&) = delete;

    std::string fnBaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }
    void fnSetRules(std::vector<CFaultRule> rules);
    std::vector<std::string> fnRequestLines() const; // "METHOD target" of every request seen

private:
    void fnAcceptLoop();
    void fnServe(int nFd);
    bool fnServeOne(int nFd);
    CFaultRule fnTakeRule(const std::string& requestLine);
    void fnWaitForClose(int nFd) const;

    int m_nListen = -1;
    int m_nPort = 0;
    int m_nUpstreamPort = 0;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_mutex;
    std::vector<CFaultRule> m_rules;
    std::vector<std::string> m_requestLines;
    std::vector<std::thread> m_connections;
    std::thread m_acceptThread;
};

// A port on which nothing listens.
int fnClosedPort();
