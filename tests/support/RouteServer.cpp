/*
 * Binds a loopback port, then runs the httplib accept loop on a worker thread, waiting for it to
 * run both after starting and before stopping so that stop() is never lost.
 */
#include "tests/support/RouteServer.h"

#include "tests/support/WaitUntil.h"

int CRouteServer::fnStart()
{
    m_nPort = m_pServer->bind_to_any_port("127.0.0.1");
    if (m_nPort <= 0)
        return 0;
    m_thread = std::thread([this] { m_pServer->listen_after_bind(); });
    fnWaitRunning();
    return m_nPort;
}

void CRouteServer::fnStop()
{
    if (!m_thread.joinable())
        return;
    fnWaitRunning();
    m_pServer->stop();
    m_thread.join();
}

// stop() only takes effect once the accept loop runs.
bool CRouteServer::fnWaitRunning()
{
    return fnWaitUntil([this] { return m_pServer->is_running(); }, std::chrono::seconds(10));
}
