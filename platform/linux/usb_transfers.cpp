#include "platform/linux/usb_transfers.h"

#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/usb_errors.h"

namespace platform::linux_usb {

TransferEngine::Lock TransferEngine::Enter() {
    Lock lock(m_mutex);
    ParkIfStopped(lock);
    return lock;
}

TransferEngine::Lock TransferEngine::EnterForStop() {
    Lock lock(m_mutex);
    m_stopped = true;
    return lock;
}

void TransferEngine::ParkIfStopped(Lock& lock) {
    if (!m_stopped) return;
    lock.unlock();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void LIBUSB_CALL TransferEngine::OnTransferEnded(libusb_transfer* transfer) {
    // Runs in whichever thread handles the events: the outer lock may be
    // held by anyone, so only the inner one is taken.
    auto* wait = static_cast<BulkWait*>(transfer->user_data);
    TransferEngine& engine = *wait->engine;
    const EndsLock ends = engine.LockEnds();
    engine.m_bulkInFlight.erase(transfer);
    wait->ended = 1;
    engine.TellTransferEnded();
}

int TransferEngine::BulkTransfer(Lock& lock, libusb_device_handle* handle, int endpoint,
                                 unsigned char* data, int length, int& transferred,
                                 unsigned timeoutMs) {
    transferred = 0;
    const TransferHandle transfer(libusb_alloc_transfer(0));
    if (!transfer) return LIBUSB_ERROR_NO_MEM;
    BulkWait wait{this};
    libusb_fill_bulk_transfer(transfer.get(), handle, static_cast<unsigned char>(endpoint), data,
                              length, OnTransferEnded, &wait, timeoutMs);
    {
        // Known as in flight before it can end: its callback only runs once
        // it is submitted, and then takes the inner lock.
        const EndsLock ends = LockEnds();
        m_bulkInFlight.insert(transfer.get());
    }
    const int submitted = libusb_submit_transfer(transfer.get());
    if (submitted != 0) {
        const EndsLock ends = LockEnds();
        m_bulkInFlight.erase(transfer.get());
        return submitted;
    }
    // Other ports' calls go on meanwhile; whichever thread handles the
    // events ends this transfer too, and libusb wakes this one for it.
    lock.unlock();
    while (!Ended(wait)) {
        const int handled = libusb_handle_events_completed(m_context, &wait.ended);
        // As libusb's own synchronous transfer: on a failure of the event
        // loop give the transfer up, but wait for it to end all the same.
        if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED)
            libusb_cancel_transfer(transfer.get());
    }
    lock.lock();
    transferred = transfer->actual_length;
    const int result = TransferResult(*transfer);
    ParkIfStopped(lock);
    return result;
}

int TransferEngine::HandleEventsForAWhile(Lock& lock) {
    lock.unlock();
    timeval slice{0, 100 * 1000};
    const int handled = libusb_handle_events_timeout_completed(m_context, &slice, nullptr);
    lock.lock();
    return handled;
}

void TransferEngine::CancelInFlight() {
    const EndsLock ends = LockEnds();
    for (libusb_transfer* transfer : m_bulkInFlight) libusb_cancel_transfer(transfer);
}

void TransferEngine::WaitForEnds(std::chrono::milliseconds bound,
                                 const std::function<bool()>& allEnded) {
    EndsLock ends = LockEnds();
    m_transferEnded.wait_for(ends, bound, allEnded);
}

Status WriteQueue::Submit(TransferEngine::Lock& lock, libusb_device_handle* handle, int endpoint,
                          const void* data, std::uint32_t length, unsigned timeoutMs) {
    TransferHandle transfer(libusb_alloc_transfer(0));
    if (!transfer) return Error(ErrorKind::kFailed, "writing to the printer: out of memory");
    PageBuffer copy;
    {
        const TransferEngine::EndsLock ends = m_engine.LockEnds();
        if (!m_spareBlocks.empty()) {
            copy = std::move(m_spareBlocks.back());
            m_spareBlocks.pop_back();
        }
    }
    copy.Reserve(length);
    std::memcpy(copy.Data(), data, length);
    libusb_fill_bulk_transfer(transfer.get(), handle, static_cast<unsigned char>(endpoint),
                              copy.Data(), static_cast<int>(length), OnWriteEnded, this, timeoutMs);
    // Recorded before it is submitted: its callback may run in another
    // thread as soon as it is, and finds it then.
    libusb_transfer* const key = transfer.get();
    {
        const TransferEngine::EndsLock ends = m_engine.LockEnds();
        QueuedWrite& queued = m_inFlight[key];
        queued.transfer = std::move(transfer);
        queued.copy = std::move(copy);
    }
    const int submitted = libusb_submit_transfer(key);
    if (submitted != 0) {
        {
            const TransferEngine::EndsLock ends = m_engine.LockEnds();
            const auto queued = m_inFlight.find(key);
            m_spareBlocks.push_back(std::move(queued->second.copy));
            m_inFlight.erase(queued);
            Fail(UsbError(submitted, "queuing"));
        }
        CancelAndWait(lock);
        return UsbError(submitted, "queuing a write to the printer");
    }
    return Status();
}

void LIBUSB_CALL WriteQueue::OnWriteEnded(libusb_transfer* transfer) {
    // Runs in whichever thread handles the events, which may hold the outer
    // lock in a call that waits inside libusb: only the inner lock is taken.
    auto* queue = static_cast<WriteQueue*>(transfer->user_data);
    const TransferEngine::EndsLock ends = queue->m_engine.LockEnds();
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        queue->Fail(
            Error(KindOf(TransferResult(*transfer)), libusb_error_name(TransferResult(*transfer))));
    } else if (transfer->actual_length != transfer->length) {
        queue->Fail(Error(ErrorKind::kFailed, "the printer took " +
                                                  std::to_string(transfer->actual_length) + " of " +
                                                  std::to_string(transfer->length) + " bytes"));
    }
    const auto queued = queue->m_inFlight.find(transfer);
    if (queued != queue->m_inFlight.end()) {
        queue->m_spareBlocks.push_back(std::move(queued->second.copy));
        queue->m_inFlight.erase(queued);  // frees the transfer: it has ended
    }
    queue->m_engine.TellTransferEnded();
}

void WriteQueue::WaitUntilAtMost(TransferEngine::Lock& lock, std::size_t left) {
    while (InFlightCount() > left) {
        const int handled = m_engine.HandleEventsForAWhile(lock);
        // As for one transfer: when the event loop fails, give the queue up,
        // but wait for every transfer to end all the same.
        if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED) {
            const TransferEngine::EndsLock ends = m_engine.LockEnds();
            Fail(Error(ErrorKind::kFailed, std::string("handling the printer's events: ") +
                                               libusb_error_name(handled)));
            CancelLocked();
        }
    }
    m_engine.ParkIfStopped(lock);
}

void WriteQueue::CancelAndWait(TransferEngine::Lock& lock) {
    Cancel();
    WaitUntilAtMost(lock, 0);
}

void WriteQueue::Cancel() {
    const TransferEngine::EndsLock ends = m_engine.LockEnds();
    CancelLocked();
}

void WriteQueue::CancelLocked() {
    // Under the inner lock no callback frees a transfer while it is
    // cancelled here.
    for (auto& queued : m_inFlight) libusb_cancel_transfer(queued.first);
}

}  // namespace platform::linux_usb
