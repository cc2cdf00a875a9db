// The simulated USB bus as Windows sees it: the plugged-in devices listed by
// their interface paths, and opened, read and written through handles.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_printer.h"
#include "platform/windows/device_io.h"
#include "platform/windows/device_setup.h"

namespace platform::sim {

// The bus is the Windows printer directory's device setup and device I/O.
class SimBus : public windows::IDeviceSetup, public windows::IDeviceIo {
public:
    explicit SimBus(VirtualClock& clock);
    ~SimBus() override;

    SimPrinter& AddPrinter(PrinterConfig config = {});
    SimDevice& AddDevice(DeviceConfig config);  // not a printer: no pipes
    const std::vector<std::unique_ptr<SimDevice>>& Devices() const { return m_devices; }
    void SetListFails(bool fails) { m_listFails = fails; }  // no list at all
    bool ListFails() const { return m_listFails; }
    void SetPathReadFails(std::uint32_t index) { m_pathFails.insert(index); }
    void SetEnumFails(std::uint32_t index) {
        m_enumFails.insert(index);
    }  // Failed, not NoMoreItems
    int OpenHandleCount() const { return static_cast<int>(m_handles.size()); }
    VirtualClock& Clock() { return m_clock; }

    // Calls `changed` with the device's path whenever a device is plugged
    // in or unplugged, on the thread that did it, until the watch is
    // destroyed. May be called from any thread.
    std::unique_ptr<IPrinterWatch> Watch(std::function<void(const WString& path)> changed);
    // `device` came or went: every watch is told.
    void Changed(const SimDevice& device);

    // The Windows face's WM_DEVICECHANGE: every device, whatever the class.
    std::unique_ptr<IPrinterWatch> WatchInterfaces(
        const windows::InterfaceClassGuid&,
        std::function<void(const WString& path)> arrivedOrLeft) override {
        return Watch(std::move(arrivedOrLeft));
    }

    // IDeviceSetup
    std::unique_ptr<windows::IDeviceInterfaceList> GetPresentInterfaces(
        const windows::InterfaceClassGuid& interfaceClass) override;

    // IDeviceIo
    // The codes are the ones Windows gives: kErrorFileNotFound for a path
    // that names nothing present, kErrorAccessDenied, kErrorSharingViolation
    // for a device held by another, and a device's own `openError` or
    // `ioError` where its configuration sets one.
    windows::DeviceOpening OpenExisting(const WString& path, unsigned access,
                                        unsigned share) override;
    windows::DeviceStatus Read(Handle handle, void* buffer, std::uint32_t capacity,
                               std::uint32_t& received) override;
    windows::DeviceStatus Write(Handle handle, const void* buffer, std::uint32_t length,
                                std::uint32_t& accepted) override;
    bool Close(Handle handle) override;
    bool GetCommTimeouts(Handle handle, windows::CommTimeouts& timeouts) override;
    bool SetCommTimeouts(Handle handle, const windows::CommTimeouts& timeouts) override;

private:
    enum class Target { kDevice, kWritePipe, kReadPipe };
    struct OpenHandle {
        SimDevice* device;
        Target target;
        unsigned access;
        unsigned share;
        windows::CommTimeouts timeouts;
        bool timeoutsSet;
    };

    OpenHandle* Find(Handle handle);

    VirtualClock& m_clock;
    std::vector<std::unique_ptr<SimDevice>> m_devices;
    std::map<Handle, OpenHandle> m_handles;
    Handle m_nextHandle = 0x100;
    bool m_listFails = false;
    // Held while a watch is told, so that a watch destroyed has no call
    // under way.
    std::mutex m_watchMutex;
    std::map<std::uint64_t, std::function<void(const WString&)>> m_watches;  // under m_watchMutex
    std::uint64_t m_nextWatch = 0;                                           // under m_watchMutex
    std::set<std::uint32_t> m_pathFails;
    std::set<std::uint32_t> m_enumFails;
};

}  // namespace platform::sim
