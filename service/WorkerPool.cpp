/*
 * Runs the HTTP server's tasks on a fixed set of threads. enqueue appends a job, stamped with the
 * time it was queued, to a mutex-guarded deque and wakes one worker; each worker loops in fnWork,
 * taking jobs in order. m_nIdle counts the workers blocked waiting, which lets fnWaiting report
 * queued jobs that no free worker is about to take. shutdown sets the flag and joins the workers,
 * and they first drain whatever is still queued.
 */
#include "service/WorkerPool.h"

namespace {
thread_local std::chrono::steady_clock::time_point t_queuedAt;
} // namespace

CWorkerPool::CWorkerPool(std::size_t nThreads)
{
    for (std::size_t i = 0; i < nThreads; ++i)
        m_threads.emplace_back([this] { fnWork(); });
}

CWorkerPool::~CWorkerPool()
{
    shutdown();
}

void CWorkerPool::enqueue(std::function<void()> fnJob)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({std::move(fnJob), std::chrono::steady_clock::now()});
    }
    m_wake.notify_one();
}

void CWorkerPool::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_bShutdown = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
    // Emptied so that the destructor's call after an explicit shutdown finds no threads to join a
    // second time.
    m_threads.clear();
}

std::size_t CWorkerPool::fnWaiting() const
{
    std::lock_guard lock(m_mutex);
    // Guarded so the result never wraps below zero: 3 queued and 1 idle gives 2, while 0 queued
    // and 2 idle gives 0.
    return m_jobs.size() > m_nIdle ? m_jobs.size() - m_nIdle : 0;
}

std::chrono::steady_clock::time_point CWorkerPool::fnQueuedAt()
{
    return t_queuedAt;
}

void CWorkerPool::fnWork()
{
    for (;;) {
        CJob job;
        {
            std::unique_lock lock(m_mutex);
            ++m_nIdle;
            m_wake.wait(lock, [this] { return m_bShutdown || !m_jobs.empty(); });
            --m_nIdle;
            // The queue is empty here only once shutdown is set, so every job queued before
            // shutdown still runs before its worker returns.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Stored before the job runs, so that fnQueuedAt called from inside the job on this thread
        // returns this job's time.
        t_queuedAt = job.m_queuedAt;
        job.m_fnRun();
    }
}
