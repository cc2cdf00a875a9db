// An open port: the claimed printer interface of one device, its bulk OUT
// endpoint the write pipe and its bulk IN endpoint the read pipe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/page_buffer.h"
#include "platform/linux/printer_interface.h"
#include "platform/linux/usb_handles.h"
#include "platform/linux/usb_identity.h"
#include "platform/linux/usb_transfers.h"
#include "platform/printer_directory.h"

namespace platform::linux_usb {

class LibusbBus;

class LibusbPort : public IPrinterPort {
public:
    // Up to this many queued writes in flight at once: one transfer at a time
    // leaves the bus idle between them.
    static constexpr std::size_t kQueuedWritesInFlight = 16;

    // Called under the bus's lock; the bus knows the port from then on.
    LibusbPort(std::shared_ptr<LibusbBus> bus, std::unique_ptr<ClaimedInterface> claim,
               PrinterInterface printer, BusAddress address);
    // Cancels the queued writes and closes the port, unless the bus did.
    ~LibusbPort() override;

    Status Write(const void* buffer, std::uint32_t length, std::uint32_t& accepted) override;
    Status Read(void* buffer, std::uint32_t capacity, std::uint32_t& received) override;
    void BeginQueuedWrites() override;
    Status EndQueuedWrites() override;

    // For the bus, under its lock.
    bool IsOpen() const { return m_claim != nullptr; }
    // The open device at `address`, or null.
    libusb_device_handle* HandleAt(const BusAddress& address) const {
        return IsOpen() && m_address == address ? m_claim->Handle() : nullptr;
    }
    WriteQueue& Queue() { return m_queue; }
    // Releases the interface and closes the device; every later call fails.
    void Close();

private:
    static Error Closed() { return Error(ErrorKind::kFailed, "the printer's port is closed"); }

    std::shared_ptr<LibusbBus> m_bus;  // kept alive by its ports
    TransferEngine& m_transfers;
    std::unique_ptr<ClaimedInterface> m_claim;  // null once closed
    PrinterInterface m_printer;
    BusAddress m_address;
    std::vector<std::uint8_t> m_pending;  // read past the caller's capacity
    PageBuffer m_readBlock;               // what a read transfer fills, reused
    bool m_queuing = false;               // between Begin- and EndQueuedWrites
    // Queued writes in flight, and the kind of the first that failed since
    // the queuing began (reported by the next Write and by EndQueuedWrites).
    WriteQueue m_queue;
};

}  // namespace platform::linux_usb
