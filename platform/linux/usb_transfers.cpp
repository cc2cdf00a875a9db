#include "platform/linux/usb_transfers.h"

#include <cstring>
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
    *static_cast<int*>(transfer->user_data) = 1;
}

int TransferEngine::BulkTransfer(Lock& lock, libusb_device_handle* handle, int endpoint,
                                 unsigned char* data, int length, int& transferred,
                                 unsigned timeoutMs) {
    transferred = 0;
    const TransferHandle transfer(libusb_alloc_transfer(0));
    if (!transfer) return LIBUSB_ERROR_NO_MEM;
    int ended = 0;
    libusb_fill_bulk_transfer(transfer.get(), handle, static_cast<unsigned char>(endpoint), data,
                              length, OnTransferEnded, &ended, timeoutMs);
    const int submitted = libusb_submit_transfer(transfer.get());
    if (submitted != 0) return submitted;
    m_inFlight = transfer.get();
    lock.unlock();
    while (ended == 0) {
        const int handled = libusb_handle_events_completed(m_context, &ended);
        // As libusb's own synchronous transfer: on a failure of the event
        // loop give the transfer up, but wait for it to end all the same.
        if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED)
            libusb_cancel_transfer(transfer.get());
    }
    lock.lock();
    m_inFlight = nullptr;
    m_transferEnded.notify_all();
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
    if (m_inFlight != nullptr) libusb_cancel_transfer(m_inFlight);
}

void TransferEngine::WaitForEnds(Lock& lock, std::chrono::milliseconds bound,
                                 const std::function<bool()>& allEnded) {
    m_transferEnded.wait_for(lock, bound, allEnded);
}

Status WriteQueue::Submit(TransferEngine::Lock& lock, libusb_device_handle* handle, int endpoint,
                          const void* data, std::uint32_t length, unsigned timeoutMs) {
    TransferHandle transfer(libusb_alloc_transfer(0));
    if (!transfer) return Error(ErrorKind::kFailed, "writing to the printer: out of memory");
    PageBuffer copy;
    if (!m_spareBlocks.empty()) {
        copy = std::move(m_spareBlocks.back());
        m_spareBlocks.pop_back();
    }
    copy.Reserve(length);
    std::memcpy(copy.Data(), data, length);
    libusb_fill_bulk_transfer(transfer.get(), handle, static_cast<unsigned char>(endpoint),
                              copy.Data(), static_cast<int>(length), OnWriteEnded, this, timeoutMs);
    // Recorded before it is submitted: its callback may only run once the
    // lock is let go, and finds it then.
    libusb_transfer* const key = transfer.get();
    QueuedWrite& queued = m_inFlight[key];
    queued.transfer = std::move(transfer);
    queued.copy = std::move(copy);
    const int submitted = libusb_submit_transfer(key);
    if (submitted != 0) {
        m_spareBlocks.push_back(std::move(queued.copy));
        m_inFlight.erase(key);
        Fail(KindOf(submitted));
        CancelAndWait(lock);
        return UsbError(submitted, "queuing a write to the printer");
    }
    return Status();
}

void LIBUSB_CALL WriteQueue::OnWriteEnded(libusb_transfer* transfer) {
    // Runs inside the event handling of WaitUntilAtMost or a bulk transfer,
    // which let the lock go.
    auto* queue = static_cast<WriteQueue*>(transfer->user_data);
    TransferEngine::Lock lock(queue->m_engine.Mutex());
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED ||
        transfer->actual_length != transfer->length) {
        queue->Fail(KindOfEnd(*transfer));
    }
    const auto queued = queue->m_inFlight.find(transfer);
    if (queued != queue->m_inFlight.end()) {
        queue->m_spareBlocks.push_back(std::move(queued->second.copy));
        queue->m_inFlight.erase(queued);  // frees the transfer: it has ended
    }
    queue->m_engine.TellTransferEnded();
}

void WriteQueue::WaitUntilAtMost(TransferEngine::Lock& lock, std::size_t left) {
    while (m_inFlight.size() > left) {
        const int handled = m_engine.HandleEventsForAWhile(lock);
        // As for one transfer: when the event loop fails, give the queue up,
        // but wait for every transfer to end all the same.
        if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED) {
            Fail(ErrorKind::kFailed);
            Cancel();
        }
    }
    m_engine.ParkIfStopped(lock);
}

void WriteQueue::CancelAndWait(TransferEngine::Lock& lock) {
    Cancel();
    WaitUntilAtMost(lock, 0);
}

void WriteQueue::Cancel() {
    for (auto& queued : m_inFlight) libusb_cancel_transfer(queued.first);
}

}  // namespace platform::linux_usb
