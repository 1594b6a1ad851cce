#pragma once

#include <httplib.h>
#include <string>
#include <thread>

// A cpp-httplib server on its own thread on a loopback port the system picks, for the tests that
// need real routes (or TLS) rather than a script: the test adds its routes to fnServer(), then
// starts it. Stopped and joined by the destructor.
class CRouteServer
{
public:
    CRouteServer() = default;
    // Serves with a server the caller owns (e.g. an httplib::SSLServer), which must outlive this.
    explicit CRouteServer(httplib::Server* pServer) : m_pServer(pServer) {}
    ~CRouteServer() { fnStop(); }
    CRouteServer(const CRouteServer&) = delete;
    CRouteServer& operator=(const CRouteServer&) = delete;

    httplib::Server& fnServer() { return *m_pServer; }
    // Starts listening; returns the port, or 0 when it could not bind.
    int fnStart();
    void fnStop();
    int fnPort() const { return m_nPort; }
    std::string fnUrl(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
    }

private:
    bool fnWaitRunning();

    httplib::Server m_ownServer;
    httplib::Server* m_pServer = &m_ownServer;
    std::thread m_thread;
    int m_nPort = 0;
};
