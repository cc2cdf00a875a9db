/*
 * Spreads the calls over a few threads that draw their indexes from one shared counter, so a slow
 * call holds up no thread but its own. The caller waits until every thread is joined, then gets
 * the first failure, if there was one.
 */
#include "app/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

void RunSideBySide(std::size_t count, std::size_t atMost,
                   const std::function<void(std::size_t)>& work) {
    const std::size_t threads = std::min(atMost == 0 ? count : atMost, count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto worker = [&] {
        for (;;) {
            // The add claims the index, so no two threads get the same one; numbers past the end
            // simply end their thread.
            const std::size_t index = next.fetch_add(1);
            if (index >= count || stopped.load()) return;
            try {
                work(index);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
                stopped = true;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) pool.emplace_back(worker);
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}
