// The one bounded set of threads for work that waits more than it computes
// (printers, each behind its own link). Three uses, one pool:
//   - RunLoops: the same loop on the caller's thread and at most `loops - 1`
//     of the pool's, each taking its next item itself (update --all);
//   - RunEach: work(0) .. work(count - 1), the caller's thread among those
//     doing it (printers asked side by side);
//   - Submit: a job run later on one of the pool's threads, in the order
//     given (the printers window, whose own thread must not wait).
// The pool starts a thread only when a job finds none free, never more than
// its bound, and keeps it until it is destroyed.
//
// A thread the system refuses to start (std::system_error: no memory left
// for its stack, the user's thread limit) is no failure of the work: it is
// carried on by the threads that did start, at least by the caller's own; a
// submitted job that finds no thread at all runs on the submitting thread.
// Nothing escapes RunLoops or RunEach: what a call throws is caught on its
// thread and handed back once every loop of the call has ended, so the
// caller ends its work its own way. A submitted job must not throw.
//
// Threads: every member may be called from any thread, and from several at
// once. RunLoops and RunEach block until their own loops have returned
// (their helpers go only to threads free for them at once, never behind
// the pool's other jobs); Submit blocks only while it starts a thread. The destructor waits
// for every job submitted before it and must not run on one of the pool's
// threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessivon {

// Starts one thread running `loop`; throws std::system_error when the
// system refuses, as std::thread does.
using ThreadStarter = std::function<std::thread(std::function<void()> loop)>;

// The standard library's std::thread.
std::thread StartStdThread(std::function<void()> loop);

struct PoolOutcome {
    std::size_t threadsRan = 0;  // the caller's thread included
    // The first exception a call threw (the others are let go); null when
    // none did.
    std::exception_ptr failure;
};

class WorkerPool {
public:
    // At most `bound` threads of its own (0 counts as 1).
    explicit WorkerPool(std::size_t bound, ThreadStarter start = StartStdThread);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    // Runs `loop` on `loops` threads at once (0 counts as 1), the caller's
    // among them (fewer when the pool has no more threads free), and returns
    // once all have ended.
    PoolOutcome RunLoops(std::size_t loops, const std::function<void()>& loop);

    // Runs work(0) to work(count - 1), at most `atOnce` at a time (0: all of
    // them), starting them in order of their index; with one at a time they
    // all run on the caller's thread. After a call threw, the calls not yet
    // begun do not begin.
    PoolOutcome RunEach(std::size_t count, std::size_t atOnce,
                        const std::function<void(std::size_t)>& work);

    // Runs `job` on one of the pool's threads, after the jobs given before.
    void Submit(std::function<void()> job);

private:
    enum class Placed {
        kRunsSoon,  // a thread was free, or was started for it
        kWaits,     // queued behind the jobs before it
        kNot,       // not queued (the bound is reached): `job` is left as it was
        kRefused,   // not queued, the system refused a thread: the same
    };
    // Queues `job`, starting a thread when none is free for it and the
    // bound allows; with `waitBehind` also when every thread is busy.
    Placed Enqueue(std::function<void()>& job, bool waitBehind);
    void Work();

    const std::size_t m_bound;
    const ThreadStarter m_start;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;  // under m_mutex
    std::size_t m_idle = 0;                    // under m_mutex
    bool m_ending = false;                     // under m_mutex
    std::vector<std::thread> m_threads;        // under m_mutex
};

// RunEach on a pool of its own for the one call: the printers asked side by
// side, a silent one holding up only its own thread. The first exception a
// call threw is thrown again here.
void RunSideBySide(std::size_t count, std::size_t atMost,
                   const std::function<void(std::size_t)>& work);

}  // namespace tessivon
