// Device setup adapter of the Windows printer directory: lists the present
// device interfaces of a class.
//
// Mirrors the four calls the printer discovery relies on (list, enumerate by
// index, read the interface's device path, release the list). Implemented
// by win32 (SetupDiGetClassDevsW and friends) and by the simulated USB bus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/printer_directory.h"
#include "platform/types.h"

namespace platform::windows {

struct InterfaceClassGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: USB devices of every vendor.
inline constexpr InterfaceClassGuid kGuidDevInterfaceUsbDevice{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

enum class EnumResult {
    Ok,           // an interface exists at this index
    NoMoreItems,  // the index is past the last interface (ERROR_NO_MORE_ITEMS)
    Failed,       // any other failure for this index; later indices may work
};

// A snapshot of the present interfaces of one class, taken when the list was
// made. Destroying the list releases it. Not thread-safe; never blocks for
// longer than the OS needs to answer.
class IDeviceInterfaceList {
public:
    virtual ~IDeviceInterfaceList() = default;

    // Enumerates the interface at `index` (counting from 0).
    virtual EnumResult EnumInterface(std::uint32_t index) = 0;

    // The device path of the interface at `index`. Only meaningful for an
    // index that enumerated Ok. Returns false (and leaves `path` untouched)
    // when the path cannot be read.
    virtual bool GetInterfacePath(std::uint32_t index, WString& path) = 0;
};

class IDeviceSetup {
public:
    virtual ~IDeviceSetup() = default;

    // The present interfaces of `interfaceClass`, or nullptr when the OS
    // cannot produce the list at all.
    virtual std::unique_ptr<IDeviceInterfaceList> GetPresentInterfaces(
        const InterfaceClassGuid& interfaceClass) = 0;

    // Calls `arrivedOrLeft` with the device path each time an interface of
    // `interfaceClass` arrives or leaves (WM_DEVICECHANGE), on a thread of
    // the adapter's, until the watch is destroyed. Null where the OS does
    // not tell.
    virtual std::unique_ptr<IPrinterWatch> WatchInterfaces(
        const InterfaceClassGuid& interfaceClass,
        std::function<void(const WString& path)> arrivedOrLeft) {
        (void)interfaceClass;
        (void)arrivedOrLeft;
        return nullptr;
    }
};

}  // namespace platform::windows
