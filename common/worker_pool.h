// A bounded set of threads for work that waits more than it computes
// (printers, each behind its own link): the caller's thread and at most
// `threads - 1` more run the same loop, which takes its next item itself.
//
// A thread the system refuses to start (std::system_error: no memory left
// for its stack, the user's thread limit) is no failure of the work: it is
// carried on by the threads that did start, at least by the caller's own.
// Nothing escapes the pool: what a loop throws is caught on its thread and
// handed back, so the caller ends its work its own way, every thread
// joined first.
//
// Threads: RunOnThreads blocks until every loop has returned; the loops run
// at once and must share their items under a lock of their own. It may be
// called from any thread, and from several at once (each call has its own
// threads).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

namespace tessivon {

// Starts one thread running `loop`; throws std::system_error when the
// system refuses, as std::thread does.
using ThreadStarter = std::function<std::thread(std::function<void()> loop)>;

// The standard library's std::thread.
std::thread StartStdThread(std::function<void()> loop);

struct PoolOutcome {
    std::size_t threadsRan = 0;  // the caller's thread included
    // The first exception a loop threw (the others are let go); null when
    // none did.
    std::exception_ptr failure;
};

// Runs `loop` on `threads` threads at once (0 counts as 1), the caller's
// among them, and returns once all have ended.
PoolOutcome RunOnThreads(std::size_t threads, const std::function<void()>& loop,
                         const ThreadStarter& start = StartStdThread);

}  // namespace tessivon
