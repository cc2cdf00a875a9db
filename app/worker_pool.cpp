/*
 * Queues jobs for threads started on demand up to a bound, with one mutex over all changing state.
 */
#include "app/worker_pool.h"

#include <utility>

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    // Joined with the mutex released, because Work needs it to drain the queue.
    for (std::thread& thread : m_threads) thread.join();
}

void WorkerPool::Submit(std::function<void()> job) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // A thread is started only when none is free to take the job.
        if (m_idle < m_jobs.size() && m_threads.size() < m_bound) {
            m_threads.emplace_back([this] { Work(); });
        }
    }
    m_wake.notify_one();
}

void WorkerPool::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
        --m_idle;
        if (m_jobs.empty()) return;  // ending, and nothing left to do
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // The job runs unlocked, so other threads can submit and take jobs meanwhile.
        lock.unlock();
        job();
        lock.lock();
    }
}
