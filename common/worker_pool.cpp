#include "common/worker_pool.h"

#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace tessivon {

std::thread StartStdThread(std::function<void()> loop) { return std::thread(std::move(loop)); }

PoolOutcome RunOnThreads(std::size_t threads, const std::function<void()>& loop,
                         const ThreadStarter& start) {
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto guarded = [&] {
        try {
            loop();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };

    std::vector<std::thread> started;
    try {
        started.reserve(threads > 1 ? threads - 1 : 0);
        for (std::size_t i = 1; i < threads; ++i) started.push_back(start(guarded));
    } catch (const std::system_error&) {
        // No more threads: those that started, and this one, do the work.
    } catch (const std::bad_alloc&) {
        // The same: no memory for another thread's bookkeeping.
    }
    guarded();
    for (std::thread& thread : started) thread.join();
    return PoolOutcome{started.size() + 1, failure};
}

}  // namespace tessivon
