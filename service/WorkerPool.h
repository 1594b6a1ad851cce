#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <vector>

// The server's workers. Counts the connections still waiting for one, so that idle connections
// can make room.
class CWorkerPool : public httplib::TaskQueue
{
public:
    explicit CWorkerPool(std::size_t nThreads);
    ~CWorkerPool() override;

    void enqueue(std::function<void()> fnJob) override;
    void shutdown() override; // runs what is queued, then joins the workers

    // Connections queued while no worker is free to take them.
    std::size_t fnWaiting() const;
    // When the job the calling worker runs was queued: for a connection, when it was accepted.
    static std::chrono::steady_clock::time_point fnQueuedAt();

private:
    struct CJob
    {
        std::function<void()> m_fnRun;
        std::chrono::steady_clock::time_point m_queuedAt;
    };
    void fnWork();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<CJob> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_nIdle = 0; // workers waiting for a job
    bool m_bShutdown = false;
};
