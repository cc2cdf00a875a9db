/*
 * Moves bytes between a caller and one claimed printer interface. Read, Write and the two queuing
 * calls enter the bus's transfer engine first and then check IsOpen, because the bus may have
 * closed the port meanwhile. Outside queuing, Write runs one transfer and reports its result at
 * once; between BeginQueuedWrites and EndQueuedWrites it only submits, and failures surface in a
 * later call. Read waits for the queue to drain, then serves leftover bytes before asking the
 * printer for more.
 */
#include "platform/linux/libusb_port.h"

#include <algorithm>
#include <utility>

#include "platform/linux/libusb_bus.h"
#include "platform/linux/usb_errors.h"

namespace platform::linux_usb {

// Does not enter the engine, as the caller already holds the lock that guards m_ports. The engine
// is taken from m_bus because the `bus` parameter is empty once moved.
LibusbPort::LibusbPort(std::shared_ptr<LibusbBus> bus, std::unique_ptr<ClaimedInterface> claim,
                       PrinterInterface printer, BusAddress address)
    : m_bus(std::move(bus)),
      m_transfers(m_bus->m_transfers),
      m_claim(std::move(claim)),
      m_printer(printer),
      m_address(address),
      m_queue(m_transfers) {
    m_bus->m_ports.insert(this);
}

// A port the bus has closed must still leave m_ports, or the set would keep a dangling pointer.
// m_bus is declared first and so destroyed last, after the queue that uses its engine.
LibusbPort::~LibusbPort() {
    TransferEngine::Lock lock = m_transfers.Enter();
    if (IsOpen()) {
        if (!m_queue.Empty()) m_queue.CancelAndWait(lock);
        Close();
    }
    m_bus->m_ports.erase(this);
}

// Dropping the claim is what makes IsOpen false. Unread bytes are discarded.
void LibusbPort::Close() {
    m_claim.reset();
    m_pending.clear();
    m_queuing = false;
}

Status LibusbPort::Read(void* buffer, std::uint32_t capacity, std::uint32_t& received) {
    TransferEngine::Lock lock = m_transfers.Enter();
    received = 0;
    if (!IsOpen()) return Closed();
    // An answer is only read once everything sent before it has arrived.
    m_queue.WaitUntilAtMost(lock, 0);
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Leftovers are returned alone, without a new transfer: with 28 bytes pending and room for
    // 100, the caller gets 28.
    if (!m_pending.empty()) {
        received = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, m_pending.size()));
        std::copy_n(m_pending.begin(), received, out);
        m_pending.erase(m_pending.begin(), m_pending.begin() + received);
        return Status();
    }
    if (capacity == 0) return Status();
    // A bulk IN transfer must take whole packets; what does not fit the
    // caller's buffer waits for the next read.
    const std::uint32_t packet = static_cast<std::uint32_t>(m_printer.inPacketSize);
    // Rounds up to whole packets: capacity 100 with 64-byte packets gives 128. If all 128 arrive,
    // 100 go to the caller and 28 to m_pending.
    const std::size_t wanted = (static_cast<std::size_t>(capacity) + packet - 1) / packet * packet;
    m_readBlock.Reserve(wanted);
    unsigned char* data = m_readBlock.Data();
    int transferred = 0;
    const int result =
        m_transfers.BulkTransfer(lock, m_claim->Handle(), m_printer.inEndpoint, data,
                                 static_cast<int>(wanted), transferred, m_bus->Timeouts().readMs);
    // A time-out is no error yet, since part of the data may have arrived before it; only zero
    // bytes is reported as kTimedOut.
    if (result != 0 && result != LIBUSB_ERROR_TIMEOUT) {
        return UsbError(result, "reading from the printer");
    }
    const std::uint32_t got = static_cast<std::uint32_t>(std::max(transferred, 0));
    if (got == 0) return Error(ErrorKind::kTimedOut, "reading from the printer: nothing came");
    received = std::min(got, capacity);
    std::copy_n(data, received, out);
    m_pending.assign(data + received, data + got);
    return Status();
}

Status LibusbPort::Write(const void* buffer, std::uint32_t length, std::uint32_t& accepted) {
    TransferEngine::Lock lock = m_transfers.Enter();
    accepted = 0;
    if (!IsOpen()) return Closed();
    if (length == 0) return Status();
    // Waiting until at most 15 writes are in flight leaves room for this one as the sixteenth.
    if (m_queuing) {
        // No write after a failed one: what is still queued is cancelled.
        if (!m_queue.Failure()) m_queue.WaitUntilAtMost(lock, kQueuedWritesInFlight - 1);
        // Asked again after the wait, since a queued write may have failed during it.
        if (std::optional<Error> failure = m_queue.Failure()) {
            m_queue.CancelAndWait(lock);
            return failure->AddContext("a queued write to the printer failed");
        }
        const Status queued = m_queue.Submit(lock, m_claim->Handle(), m_printer.outEndpoint, buffer,
                                             length, m_bus->Timeouts().writeMs);
        // Here `accepted` means queued, not yet taken by the printer.
        if (queued) accepted = length;
        return queued;
    }
    int transferred = 0;
    // libusb takes the length as an int, so a longer buffer is cut to 0x7FFFFFFF and `accepted`
    // tells the caller how much went. The const_cast is needed because libusb uses one pointer
    // type for both directions; an OUT transfer only reads the buffer.
    const int result = m_transfers.BulkTransfer(
        lock, m_claim->Handle(), m_printer.outEndpoint,
        const_cast<unsigned char*>(static_cast<const unsigned char*>(buffer)),
        static_cast<int>(std::min<std::uint32_t>(length, 0x7FFFFFFF)), transferred,
        m_bus->Timeouts().writeMs);
    accepted = static_cast<std::uint32_t>(std::max(transferred, 0));
    // A write the printer took part of before its time-out is no failure:
    // the caller sends the rest.
    if (result == 0 || (result == LIBUSB_ERROR_TIMEOUT && accepted > 0)) return Status();
    return UsbError(result, "writing to the printer");
}

// On a closed port this does nothing, and the next Write reports the closure. An old failure is
// forgotten so that it does not stop the new series.
void LibusbPort::BeginQueuedWrites() {
    TransferEngine::Lock lock = m_transfers.Enter();
    if (!IsOpen()) return;
    m_queuing = true;
    m_queue.ForgetFailure();
}

Status LibusbPort::EndQueuedWrites() {
    TransferEngine::Lock lock = m_transfers.Enter();
    if (!IsOpen()) return Closed();
    // The failure is read only after the queue is empty, so that one in the last write is
    // included, and is then cleared for the next series.
    m_queue.WaitUntilAtMost(lock, 0);
    m_queuing = false;
    std::optional<Error> failure = m_queue.Failure();
    m_queue.ForgetFailure();
    if (failure) return failure->AddContext("a queued write to the printer failed");
    return Status();
}

}  // namespace platform::linux_usb
