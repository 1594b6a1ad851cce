#pragma once

// Loopback servers and small helpers shared by the api tests. Every server binds 127.0.0.1 on a
// port the system picks and is stopped and joined by its destructor.

#include "HttpTransport.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A cpp-httplib server on its own thread.
class CTestServer
{
public:
    CTestServer() = default;
    explicit CTestServer(httplib::Server* server) : m_pServer(server) {}
    ~CTestServer() { fnStop(); }

    httplib::Server& fnServer() { return *m_pServer; }

    // Starts listening; returns the port, or 0 when it could not bind.
    int fnStart()
    {
        m_nPort = m_pServer->bind_to_any_port("127.0.0.1");
        if (m_nPort <= 0)
            return 0;
        m_thread = std::thread([this] { m_pServer->listen_after_bind(); });
        // stop() only takes effect once the accept loop runs: wait for it (bounded).
        for (int i = 0; i < 500 && !m_pServer->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return m_nPort;
    }
    void fnStop()
    {
        if (!m_thread.joinable())
            return;
        for (int i = 0; i < 500 && !m_pServer->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_pServer->stop();
        m_thread.join();
    }
    int fnPort() const { return m_nPort; }
    std::string fnUrl(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
    }

private:
    httplib::Server m_ownServer;
    httplib::Server* m_pServer = &m_ownServer;
    std::thread m_thread;
    int m_nPort = 0;
};

// A raw TCP server that misbehaves in one chosen way.
enum class EHostile
{
    Stall,       // accept, read the request, never answer
    Garbage,     // answer with bytes that are not HTTP, then close
    CloseAtOnce, // accept and close without a word
};

class CHostileServer
{
public:
    explicit CHostileServer(EHostile mode);
    ~CHostileServer();
    int fnPort() const { return m_nPort; }
    int fnAccepted() const { return m_nAccepted.load(); }

private:
    void fnRun();
    EHostile m_eMode;
    int m_nListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nAccepted{0};
    std::thread m_thread;
};

// A raw HTTP/1.1 server that records each request's bytes exactly as they arrived and answers
// every request with one canned reply (keep-alive).
class CCannedServer
{
public:
    CCannedServer();
    ~CCannedServer();
    void fnSetReply(int status, const std::string& body);
    std::string fnUrl(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
    }
    std::vector<std::string> fnRequests();
    // Parts of a recorded request.
    static std::string fnRequestLine(const std::string& request);
    static std::string fnBody(const std::string& request);
    static std::string fnHeader(const std::string& request, const std::string& name);

private:
    void fnRun();
    void fnServe(int connection);
    int m_nListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::string m_strReply;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A port on which nothing listens (bound once, then closed).
int fnClosedPort();

// A private folder under the system's temporary folder, removed again by the destructor.
class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    std::filesystem::path fnPath(const std::string& name) const { return m_path / name; }
    std::string fnWrite(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path m_path;
};

// Bytes 0..255 repeated, so offsets and zero bytes show in any comparison.
std::string fnPatternBytes(size_t size, unsigned seed = 0);
