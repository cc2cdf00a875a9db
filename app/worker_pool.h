// A few threads that run jobs in the order they were given: the printers
// window's looks at the printers and its updates run here, never on the
// window's thread, and never more at once than the pool's bound.
//
// Submit may be called from any thread; a job must not throw. The
// destructor waits for every job given before it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads) : m_bound(threads == 0 ? 1 : threads) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    void Submit(std::function<void()> job);

private:
    void Work();

    const std::size_t m_bound;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;  // under m_mutex
    std::size_t m_idle = 0;                    // under m_mutex
    bool m_ending = false;                     // under m_mutex
    std::vector<std::thread> m_threads;        // started by Submit, under m_mutex
};
