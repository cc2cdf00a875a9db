// A simulated USB device: what it is (vendor, product, serial), whether it
// is plugged in, who holds it, and the two pipes a printer adds.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/printer_directory.h"
#include "platform/types.h"

namespace platform::sim {

struct DeviceConfig {
    std::uint16_t vendorId = kPrinterVendorId;
    std::uint16_t productId = 0x0031;
    WString serial = u"SIM0001";  // the instance part of the device path
    // Replaces the whole device path (odd paths in tests). Empty: the form
    // \\?\usb#vid_xxxx&pid_xxxx#<serial>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
    WString pathOverride;
    bool openFails = false;        // every open of the device or its pipes fails
    bool busy = false;             // held shared elsewhere: exclusive opens fail
    bool heldExclusively = false;  // held with no sharing elsewhere: every open fails
    bool accessDenied = false;     // every open fails for lack of permission
    // On the Windows face: every open fails with this system error code,
    // and every read and write of its pipes with `ioError` (0: none).
    std::uint32_t openError = 0;
    std::uint32_t ioError = 0;
    // The printer installed for this device (its queue); empty when none.
    // The first queue installed for the device names it.
    WString installedName;
};

class SimBus;

// Any USB device on the bus (a mouse, a keyboard, a printer).
class SimDevice {
public:
    explicit SimDevice(DeviceConfig config);
    virtual ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    const DeviceConfig& Config() const { return m_config; }
    DeviceConfig& Config() { return m_config; }
    WString Path() const;
    bool Present() const { return m_present; }
    // From now on: not listed, every open, read and write on it fails. The
    // bus's watches are told, on the calling thread.
    void Unplug();
    // Plugged in again (or for the first time, for a device added
    // unplugged): listed and opened as before. The watches are told.
    void Plug();

    struct OpenRecord {
        WString path;
        unsigned access;
        unsigned share;
        bool ok;
    };
    // Every open attempt of the device or its pipes.
    const std::vector<OpenRecord>& Opens() const { return m_opens; }
    // Handles of this device and its pipes still open.
    int OpenHandleCount() const { return m_openHandles; }

protected:
    friend class SimBus;
    friend class SimPrinterDirectory;
    friend class SimPrinterPort;

    virtual bool Busy() const { return m_config.busy; }
    virtual bool HasWritePipe() const { return false; }
    virtual bool HasReadPipe() const { return false; }
    // Bytes arriving on the write pipe; `accepted` how many were taken.
    virtual bool PipeWrite(const std::uint8_t* data, std::uint32_t length,
                           std::uint32_t writeTimeoutMs, std::uint32_t& accepted);
    // Bytes waiting in the read pipe, at most `capacity`; 0 when none.
    virtual std::uint32_t PipeRead(std::uint8_t* buffer, std::uint32_t capacity);

private:
    DeviceConfig m_config;
    SimBus* m_bus = nullptr;  // set once, by the bus that holds it
    // Read by whoever lists the bus while another thread uses the device.
    std::atomic<bool> m_present{true};
    std::vector<OpenRecord> m_opens;
    std::atomic<int> m_openHandles{0};
    int m_exclusiveHandles = 0;
};

}  // namespace platform::sim
