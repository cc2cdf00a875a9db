// Ties a USB device path to the printer installed for it, through what the
// registry keeps of plug-and-play devices and of installed printers.
#pragma once

#include "platform/types.h"
#include "platform/windows/registry.h"

namespace platform::windows {

// The two pieces of a device path the registry lookup uses.
struct DevicePathParts {
    WString vendorAndProduct;  // "vid_XXXX&pid_XXXX": 17 characters after the first "#"
    WString instance;          // between the second and third "#"
};
DevicePathParts CutDevicePath(const WString& devicePath);

// The device instance part of the path (between the second and third "#"),
// possibly empty: for a USB device, its serial number.
WString SerialFromPath(const WString& devicePath);

// The name of the installed printer whose plug-and-play device hangs off the
// USB device of `devicePath`; empty when none does.
WString InstalledPrinterName(IRegistry& registry, const WString& devicePath);

}  // namespace platform::windows
