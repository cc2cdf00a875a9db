// libusb's transfers as the bus runs them. The program uses the bus from one
// thread, which handles libusb's events; a stop from outside comes from
// another thread and must be able to cancel what is in flight. So every call
// of the bus and its ports holds the one lock here, which is let go while
// events are handled, and once the stop has begun every caller parks for
// good: the process is ending and the program must not go on with ports
// that are gone.
#pragma once

#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/page_buffer.h"
#include "platform/linux/usb_handles.h"

namespace platform::linux_usb {

using tessivon::Error;
using tessivon::ErrorKind;
using tessivon::Status;

class TransferEngine {
public:
    using Lock = std::unique_lock<std::mutex>;

    // `context` outlives the engine.
    explicit TransferEngine(libusb_context* context) : m_context(context) {}
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // The lock for a call of the program's thread: it parks here once the
    // stop has begun.
    Lock Enter();
    // The lock for the stop itself: from now on every caller parks.
    Lock EnterForStop();
    // Parks the caller when the stop has begun (the lock is held).
    void ParkIfStopped(Lock& lock);

    // One bulk transfer as libusb_bulk_transfer does it, but cancellable by
    // CancelInFlight; the lock is let go while it waits. A libusb result.
    int BulkTransfer(Lock& lock, libusb_device_handle* handle, int endpoint, unsigned char* data,
                     int length, int& transferred, unsigned timeoutMs);
    // Handles libusb's events for at most a short slice; the lock is let go
    // meanwhile. A libusb result.
    int HandleEventsForAWhile(Lock& lock);

    // For the stop: cancels the bulk transfer in flight, if any.
    void CancelInFlight();
    bool InFlight() const { return m_inFlight != nullptr; }
    // For the stop: waits at most `bound` until `allEnded` holds, woken by
    // the end of every transfer.
    void WaitForEnds(Lock& lock, std::chrono::milliseconds bound,
                     const std::function<bool()>& allEnded);
    // Wakes the stop waiting in WaitForEnds.
    void TellTransferEnded() { m_transferEnded.notify_all(); }

    std::mutex& Mutex() { return m_mutex; }

private:
    static void LIBUSB_CALL OnTransferEnded(libusb_transfer* transfer);

    libusb_context* m_context;
    std::mutex m_mutex;
    std::condition_variable m_transferEnded;
    libusb_transfer* m_inFlight = nullptr;  // the bulk transfer being waited for
    bool m_stopped = false;
};

// The queued writes of one port: each sends its own copy of the bytes, up to
// a bound are in flight at once, and the first failure is kept until the
// caller takes it. A write is never freed while in flight: the queue lets go
// of one when its callback ran.
class WriteQueue {
public:
    explicit WriteQueue(TransferEngine& engine) : m_engine(engine) {}
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // Queues a write of a copy of the bytes. A submission libusb refuses is
    // the queue's failure: what is still queued is cancelled.
    Status Submit(TransferEngine::Lock& lock, libusb_device_handle* handle, int endpoint,
                  const void* data, std::uint32_t length, unsigned timeoutMs);
    // Handles libusb's events until at most `left` writes are in flight (the
    // lock is let go meanwhile). When the event loop fails, the queue is
    // given up, but every write is still seen to end. Parks the caller when
    // the stop began meanwhile.
    void WaitUntilAtMost(TransferEngine::Lock& lock, std::size_t left);
    // Cancels every write in flight and sees each end.
    void CancelAndWait(TransferEngine::Lock& lock);
    // For the stop: cancels every write in flight; the program's thread sees
    // them end.
    void Cancel();

    bool Empty() const { return m_inFlight.empty(); }
    const std::optional<ErrorKind>& Failure() const { return m_failure; }
    void ForgetFailure() { m_failure.reset(); }

private:
    static void LIBUSB_CALL OnWriteEnded(libusb_transfer* transfer);
    void Fail(ErrorKind kind) {
        if (!m_failure) m_failure = kind;
    }

    struct QueuedWrite {
        TransferHandle transfer;
        PageBuffer copy;
    };

    TransferEngine& m_engine;
    std::map<libusb_transfer*, QueuedWrite> m_inFlight;
    // The copies of writes that ended, for the next writes to reuse: as many
    // as were ever in flight at once.
    std::vector<PageBuffer> m_spareBlocks;
    std::optional<ErrorKind> m_failure;
};

}  // namespace platform::linux_usb
