// libusb's transfers as the bus runs them. The program may use the bus from
// several threads at once, one port each (several printers updated at
// once); a stop from outside comes from yet another thread and must be able
// to cancel what is in flight. So every call of the bus and its ports holds
// the one lock here, which is let go while a call waits for its transfers
// (whichever thread handles libusb's events then ends the transfers of
// every port), and once the stop has begun every caller parks for good: the
// process is ending and the program must not go on with ports that are
// gone.
//
// What a transfer's end changes (which transfers are in flight, a queue's
// failure and spare blocks) is guarded by a second, inner lock: the end's
// callback runs in whichever thread handles the events, and that thread
// may hold the outer lock in a call of its own that waits inside libusb
// (closing a device waits for the event handling to let go). Only the inner
// lock is ever taken there, and nothing waits for libusb while holding it.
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
#include <set>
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
    // The inner lock, over what the end of a transfer changes.
    using EndsLock = std::unique_lock<std::mutex>;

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

    // For the stop: cancels the bulk transfers in flight, one per port at
    // most.
    void CancelInFlight();
    // Whether a bulk transfer is in flight; with the inner lock held.
    bool InFlightLocked() const { return !m_bulkInFlight.empty(); }
    // For the stop: waits at most `bound` until `allEnded` holds (called with
    // the inner lock held), woken by the end of every transfer.
    void WaitForEnds(std::chrono::milliseconds bound, const std::function<bool()>& allEnded);

    EndsLock LockEnds() { return EndsLock(m_endsMutex); }
    // Wakes the stop waiting in WaitForEnds; with the inner lock held.
    void TellTransferEnded() { m_transferEnded.notify_all(); }

private:
    // What one bulk transfer's callback marks.
    struct BulkWait {
        TransferEngine* engine;
        int ended = 0;  // libusb's completion flag
    };
    static void LIBUSB_CALL OnTransferEnded(libusb_transfer* transfer);
    bool Ended(const BulkWait& wait) {
        const EndsLock ends = LockEnds();
        return wait.ended != 0;
    }

    libusb_context* m_context;
    std::mutex m_mutex;
    bool m_stopped = false;
    std::mutex m_endsMutex;
    std::condition_variable m_transferEnded;
    std::set<libusb_transfer*> m_bulkInFlight;  // the bulk transfers being waited for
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
    // For the stop: cancels every write in flight; the threads waiting for
    // them see them end.
    void Cancel();

    bool Empty() {
        const TransferEngine::EndsLock ends = m_engine.LockEnds();
        return m_inFlight.empty();
    }
    // With the inner lock held.
    bool EmptyLocked() const { return m_inFlight.empty(); }
    // The first failure, with libusb's name of the error:
    // "LIBUSB_ERROR_NO_DEVICE" for a printer pulled out.
    std::optional<Error> Failure() {
        const TransferEngine::EndsLock ends = m_engine.LockEnds();
        return m_failure;
    }
    void ForgetFailure() {
        const TransferEngine::EndsLock ends = m_engine.LockEnds();
        m_failure.reset();
    }

private:
    static void LIBUSB_CALL OnWriteEnded(libusb_transfer* transfer);
    // With the inner lock held.
    void Fail(Error error) {
        if (!m_failure) m_failure = std::move(error);
    }
    void CancelLocked();
    std::size_t InFlightCount() {
        const TransferEngine::EndsLock ends = m_engine.LockEnds();
        return m_inFlight.size();
    }

    struct QueuedWrite {
        TransferHandle transfer;
        PageBuffer copy;
    };

    TransferEngine& m_engine;
    // The rest under the engine's inner lock.
    std::map<libusb_transfer*, QueuedWrite> m_inFlight;
    // The copies of writes that ended, for the next writes to reuse: as many
    // as were ever in flight at once.
    std::vector<PageBuffer> m_spareBlocks;
    std::optional<Error> m_failure;
};

}  // namespace platform::linux_usb
