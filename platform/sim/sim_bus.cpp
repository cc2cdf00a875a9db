/*
 * Plays the Windows side of USB printing in memory: it lists the paths of present devices, opens a
 * path as a numbered handle and carries reads and writes to the simulated device behind it. A path
 * stands for the device itself or for one of its two pipes, and that choice, made at the open,
 * decides what the handle can do later. The handle also keeps its access, share mode and
 * time-outs, and points at a device the bus owns. Handle counts kept on the device decide sharing,
 * so an open that succeeds needs its Close.
 */
#include "platform/sim/sim_bus.h"

#include <cstring>
#include <utility>

#include "platform/printer_directory.h"
#include "platform/sim/sim_text.h"

namespace platform::sim {

using namespace platform::windows;

namespace {

constexpr std::uint32_t kDefaultTimeoutMs = kTransferTimeoutMs;
const char16_t kWritePipeSuffix[] = u"\\PIPE00";
const char16_t kReadPipeSuffix[] = u"\\PIPE01";

bool SameGuid(const InterfaceClassGuid& a, const InterfaceClassGuid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// A snapshot: it owns copies of the paths and failure sets, so a device that comes or goes later
// does not shift the indexes of a listing under way.
class SimInterfaceList : public IDeviceInterfaceList {
public:
    SimInterfaceList(std::vector<WString> paths, std::set<std::uint32_t> enumFails,
                     std::set<std::uint32_t> pathFails)
        : m_paths(std::move(paths)),
          m_enumFails(std::move(enumFails)),
          m_pathFails(std::move(pathFails)) {}

    EnumResult EnumInterface(std::uint32_t index) override {
        // The end is tested before the injected failures, so a caller's loop can finish: two paths
        // with 1 in m_enumFails give Ok, Failed, NoMoreItems.
        if (index >= m_paths.size()) {
            return EnumResult::NoMoreItems;
        }
        return m_enumFails.count(index) ? EnumResult::Failed : EnumResult::Ok;
    }

    bool GetInterfacePath(std::uint32_t index, WString& path) override {
        if (index >= m_paths.size() || m_enumFails.count(index) || m_pathFails.count(index)) {
            return false;
        }
        path = m_paths[index];
        return true;
    }

private:
    std::vector<WString> m_paths;
    std::set<std::uint32_t> m_enumFails;
    std::set<std::uint32_t> m_pathFails;
};

}  // namespace

SimBus::SimBus(VirtualClock& clock) : m_clock(clock) {}

SimBus::~SimBus() = default;

SimPrinter& SimBus::AddPrinter(PrinterConfig config) {
    auto printer = std::make_unique<SimPrinter>(std::move(config), m_clock);
    // Taken before the pointer is moved away. The printer itself stays where it is on the heap, so
    // the reference holds as long as the bus keeps the printer.
    SimPrinter& result = *printer;
    result.m_bus = this;
    m_devices.push_back(std::move(printer));
    return result;
}

SimDevice& SimBus::AddDevice(DeviceConfig config) {
    m_devices.push_back(std::make_unique<SimDevice>(std::move(config)));
    m_devices.back()->m_bus = this;
    return *m_devices.back();
}

namespace {

// Its destruction ends the registration. It calls back into the bus to do so, and must therefore
// go before the bus does.
class BusWatch : public IPrinterWatch {
public:
    BusWatch(std::function<void(std::uint64_t)> end, std::uint64_t id)
        : m_end(std::move(end)), m_id(id) {}
    ~BusWatch() override { m_end(m_id); }

private:
    std::function<void(std::uint64_t)> m_end;
    std::uint64_t m_id;
};

}  // namespace

std::unique_ptr<IPrinterWatch> SimBus::Watch(std::function<void(const WString& path)> changed) {
    const std::lock_guard<std::mutex> lock(m_watchMutex);
    const std::uint64_t id = m_nextWatch++;
    m_watches.emplace(id, std::move(changed));
    return std::make_unique<BusWatch>(
        [this](std::uint64_t ended) {
            const std::lock_guard<std::mutex> endLock(m_watchMutex);
            m_watches.erase(ended);
        },
        id);
}

void SimBus::Changed(const SimDevice& device) {
    const WString path = device.Path();
    // The callbacks run with the mutex held: one must not call Watch or destroy a watch, which
    // would lock it again. In return, destroying a watch from another thread waits until a running
    // round of callbacks is over.
    const std::lock_guard<std::mutex> lock(m_watchMutex);
    for (const auto& watch : m_watches) watch.second(path);
}

std::unique_ptr<IDeviceInterfaceList> SimBus::GetPresentInterfaces(
    const InterfaceClassGuid& interfaceClass) {
    // Null stands for a listing that failed; a class other than the USB device one gives an empty
    // list.
    if (m_listFails) {
        return nullptr;
    }
    std::vector<WString> paths;
    if (SameGuid(interfaceClass, kGuidDevInterfaceUsbDevice)) {
        for (const auto& device : m_devices) {
            // Absent devices take no index: with the second of three unplugged, index 1 in
            // m_enumFails and m_pathFails means the third.
            if (device->Present()) {
                paths.push_back(device->Path());
            }
        }
    }
    return std::make_unique<SimInterfaceList>(std::move(paths), m_enumFails, m_pathFails);
}

DeviceOpening SimBus::OpenExisting(const WString& path, unsigned access, unsigned share) {
    SimDevice* device = nullptr;
    Target target = Target::kDevice;
    for (const auto& candidate : m_devices) {
        const WString devicePath = candidate->Path();
        if (EqualNoCase(path, devicePath)) {
            target = Target::kDevice;
        } else if (candidate->HasWritePipe() && EqualNoCase(path, devicePath + kWritePipeSuffix)) {
            target = Target::kWritePipe;
        } else if (candidate->HasReadPipe() && EqualNoCase(path, devicePath + kReadPipeSuffix)) {
            target = Target::kReadPipe;
        } else {
            continue;
        }
        device = candidate.get();
        break;
    }
    if (device == nullptr) {
        // A pipe that a present device does not offer: the device is there,
        // so this is no printer gone, but an open that fails.
        for (const auto& candidate : m_devices) {
            const WString devicePath = candidate->Path();
            if (candidate->Present() && path.size() > devicePath.size() &&
                EqualNoCase(path.substr(0, devicePath.size()), devicePath)) {
                return {kInvalidHandle, windows::kErrorIoDevice};
            }
        }
        return {kInvalidHandle, windows::kErrorFileNotFound};
    }
    const DeviceConfig& config = device->Config();
    const bool exclusive = share == kShareNone;
    SystemError error = kNoSystemError;
    // The order picks the error when several apply: a device that is gone reports that first, and
    // a sharing conflict comes last.
    if (!device->Present()) {
        error = windows::kErrorFileNotFound;
    } else if (config.openError != 0) {
        error = config.openError;
    } else if (config.openFails) {
        error = windows::kErrorIoDevice;
    } else if (config.accessDenied) {
        error = windows::kErrorAccessDenied;
    } else if (config.heldExclusively || device->m_exclusiveHandles != 0 ||
               (exclusive && (device->Busy() || device->m_openHandles > 0))) {
        // An exclusive handle blocks further opens until it is closed. The counts are per device,
        // not per pipe: a shared handle on the write pipe makes an exclusive open of the read pipe
        // fail, while another shared open can succeed.
        error = windows::kErrorSharingViolation;
    }
    const bool ok = error == kNoSystemError;
    device->m_opens.push_back({path, access, share, ok});
    if (!ok) {
        return {kInvalidHandle, error};
    }
    const Handle handle = m_nextHandle;
    // Steps of four, as Windows handle values go. Counting up also keeps a closed handle's number
    // from being handed out again, so Find gives null for it.
    m_nextHandle += 4;
    m_handles[handle] = OpenHandle{device, target, access, share, CommTimeouts{}, false};
    ++device->m_openHandles;
    if (exclusive) {
        ++device->m_exclusiveHandles;
    }
    return {handle, kNoSystemError};
}

SimBus::OpenHandle* SimBus::Find(Handle handle) {
    const auto it = m_handles.find(handle);
    return it == m_handles.end() ? nullptr : &it->second;
}

DeviceStatus SimBus::Read(Handle handle, void* buffer, std::uint32_t capacity,
                          std::uint32_t& received) {
    received = 0;
    OpenHandle* open = Find(handle);
    if (open == nullptr || open->target != Target::kReadPipe || (open->access & kAccessRead) == 0) {
        return {kErrorInvalidHandle};
    }
    if (!open->device->Present()) return {windows::kErrorDeviceNotConnected};
    if (open->device->Config().ioError != 0) return {open->device->Config().ioError};
    if (capacity == 0) {
        return {};
    }
    received = open->device->PipeRead(static_cast<std::uint8_t*>(buffer), capacity);
    // No data counts as a time-out, not an error: the status is success, `received` stays 0 and
    // the clock moves on by the read time-out.
    if (received == 0) {
        m_clock.Elapse(open->timeoutsSet ? open->timeouts.readTotalTimeoutConstant
                                         : kDefaultTimeoutMs);
    }
    return {};
}

DeviceStatus SimBus::Write(Handle handle, const void* buffer, std::uint32_t length,
                           std::uint32_t& accepted) {
    accepted = 0;
    OpenHandle* open = Find(handle);
    if (open == nullptr || open->target != Target::kWritePipe ||
        (open->access & kAccessWrite) == 0) {
        return {kErrorInvalidHandle};
    }
    if (!open->device->Present()) return {windows::kErrorDeviceNotConnected};
    if (open->device->Config().ioError != 0) return {open->device->Config().ioError};
    const std::uint32_t timeout =
        open->timeoutsSet ? open->timeouts.writeTotalTimeoutConstant : kDefaultTimeoutMs;
    if (open->device->PipeWrite(static_cast<const std::uint8_t*>(buffer), length, timeout,
                                accepted)) {
        return {};
    }
    // Gone while it took the bytes, or refused them.
    if (!open->device->Present()) return {windows::kErrorDeviceNotConnected};
    return {windows::kErrorIoDevice};
}

bool SimBus::Close(Handle handle) {
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) {
        return false;
    }
    SimDevice* device = it->second.device;
    --device->m_openHandles;
    // The entry is still needed here: its share mode says whether the open raised
    // m_exclusiveHandles, and the two counts must come down just as they went up.
    if (it->second.share == kShareNone) {
        --device->m_exclusiveHandles;
    }
    m_handles.erase(it);
    return true;
}

bool SimBus::GetCommTimeouts(Handle handle, CommTimeouts& timeouts) {
    OpenHandle* open = Find(handle);
    if (open == nullptr || open->target == Target::kDevice) {
        return false;
    }
    // Before any SetCommTimeouts this gives CommTimeouts{}, not the default that Read and Write
    // then use.
    timeouts = open->timeouts;
    return true;
}

bool SimBus::SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) {
    OpenHandle* open = Find(handle);
    if (open == nullptr || open->target == Target::kDevice) {
        return false;
    }
    open->timeouts = timeouts;
    // Tells a time-out of 0 that was set from one never set: an empty read then passes 0 ms in the
    // first case and kDefaultTimeoutMs in the second.
    open->timeoutsSet = true;
    return true;
}

}  // namespace platform::sim
