#include "common/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace tessivon {

namespace {

// One RunLoops call: the helpers not yet ended, and what the first loop
// that threw threw. The helpers keep it until they have seen it closed.
struct LoopCall {
    explicit LoopCall(const std::function<void()>& body) : loop(body) {}

    // Runs the loop once, keeping what it throws.
    void Guarded() {
        try {
            loop();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
        }
    }

    const std::function<void()>& loop;  // read only until the call is closed
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;     // under mutex: helpers placed and not ended
    std::exception_ptr failure;  // under mutex
    bool closed = false;         // under mutex: the caller has returned
};

}  // namespace

std::thread StartStdThread(std::function<void()> loop) { return std::thread(std::move(loop)); }

WorkerPool::WorkerPool(std::size_t bound, ThreadStarter start)
    : m_bound(bound == 0 ? 1 : bound), m_start(std::move(start)) {}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    // No other call runs now: the threads are ours to join.
    for (std::thread& thread : m_threads) thread.join();
}

WorkerPool::Placed WorkerPool::Enqueue(std::function<void()>& job, bool waitBehind) {
    Placed placed = Placed::kNot;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle > m_jobs.size()) {
            placed = Placed::kRunsSoon;
        } else if (m_threads.size() < m_bound) {
            // A thread is started only when none is free to take the job.
            try {
                m_threads.push_back(m_start([this] { Work(); }));
                placed = Placed::kRunsSoon;
            } catch (const std::system_error&) {
                // No more threads: those there are take the job, if any.
                placed = Placed::kRefused;
            } catch (const std::bad_alloc&) {
                // The same: no memory for another thread's bookkeeping.
                placed = Placed::kRefused;
            }
        }
        if (placed != Placed::kRunsSoon && waitBehind && !m_threads.empty()) {
            placed = Placed::kWaits;
        }
        if (placed != Placed::kRunsSoon && placed != Placed::kWaits) return placed;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return placed;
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
        lock.unlock();
        job();
        lock.lock();
    }
}

void WorkerPool::Submit(std::function<void()> job) {
    // No thread at all: the job runs here, late but not lost.
    const Placed placed = Enqueue(job, true);
    if (placed != Placed::kRunsSoon && placed != Placed::kWaits) job();
}

PoolOutcome WorkerPool::RunLoops(std::size_t loops, const std::function<void()>& loop) {
    const auto call = std::make_shared<LoopCall>(loop);
    const std::size_t helpers = loops == 0 ? 0 : loops - 1;
    std::size_t placed = 0;
    while (placed < helpers) {
        {
            const std::lock_guard<std::mutex> lock(call->mutex);
            ++call->running;
        }
        std::function<void()> helper = [call] {
            call->Guarded();
            std::unique_lock<std::mutex> lock(call->mutex);
            --call->running;
            call->ended.notify_all();
            // The thread stays the call's until it ends, so that each loop
            // has a thread of its own.
            call->ended.wait(lock, [&call] { return call->closed; });
        };
        // Only where a thread takes it now (so it is sure to begin while
        // the work lasts): after a refusal asking again would only be
        // refused, and a helper queued behind the pool's other jobs would
        // come when the work is done.
        if (Enqueue(helper, false) != Placed::kRunsSoon) {
            const std::lock_guard<std::mutex> lock(call->mutex);
            --call->running;
            break;
        }
        ++placed;
    }

    call->Guarded();
    std::unique_lock<std::mutex> lock(call->mutex);
    call->ended.wait(lock, [&call] { return call->running == 0; });
    call->closed = true;
    call->ended.notify_all();
    return PoolOutcome{placed + 1, call->failure};
}

PoolOutcome WorkerPool::RunEach(std::size_t count, std::size_t atOnce,
                                const std::function<void(std::size_t)>& work) {
    if (count == 0) return PoolOutcome{1, nullptr};
    const std::size_t loops = std::min(atOnce == 0 ? count : atOnce, count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    return RunLoops(loops, [&] {
        for (;;) {
            if (stopped) return;
            const std::size_t index = next.fetch_add(1);
            if (index >= count) return;
            try {
                work(index);
            } catch (...) {
                stopped = true;
                throw;
            }
        }
    });
}

void RunSideBySide(std::size_t count, std::size_t atMost,
                   const std::function<void(std::size_t)>& work) {
    WorkerPool pool(atMost == 0 ? count : atMost);
    const PoolOutcome outcome = pool.RunEach(count, atMost, work);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
}

}  // namespace tessivon
