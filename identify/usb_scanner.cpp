/*
 * Finds the installed printer that belongs to a USB device path. The path is cut at its "#" marks,
 * the two pieces name the device's key under the USB enumeration, and the parentIdPrefix stored
 * there is looked for in the installed printers' DeviceInstanceId values. Nothing is kept between
 * calls, and a lookup that fails yields an empty name.
 */
#include "identify/usb_scanner.h"

#include <memory>

#include "platform/platform.h"

namespace {

const WString kUsbEnumKey = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\";
const WString kPrintersKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

constexpr std::size_t kParentIdPrefixBytes = 256;
constexpr std::size_t kPrinterNameChars = 256;
constexpr std::size_t kDeviceInstanceIdBytes = 512;

}  // namespace

DevicePathParts CutDevicePath(const WString& path) {
    const WString hash = u"#";
    const int p1 = FindFrom(path, hash, 0);
    const int p2 = FindFrom(path, hash, p1 + 1);
    const int p3 = FindFrom(path, hash, p2 == -1 ? 0 : p2 + 1);

    DevicePathParts parts;
    parts.vendorAndProduct = path.substr(static_cast<std::size_t>(p1 + 1), 17);
    const int length = p3 - p2 - 1;
    const std::size_t start = static_cast<std::size_t>(p2 + 1);
    // Without a third mark p3 is -1, so the length is negative and the instance stays empty.
    if (length > 0 && start < path.size()) {
        parts.instance = path.substr(start, static_cast<std::size_t>(length));
    }
    return parts;
}

WString CUSBScanner::SerialFromPath(WString devicePath) {
    return CutDevicePath(devicePath).instance;
}

WString CUSBScanner::PrinterNameFromPath(WString devicePath) {
    platform::IRegistry& registry = *platform::Current().registry;
    const DevicePathParts parts = CutDevicePath(devicePath);

    WString prefix;
    {
        std::unique_ptr<platform::IRegistryKey> deviceKey = registry.OpenLocalMachineKey(
            kUsbEnumKey + parts.vendorAndProduct + u"\\" + parts.instance);
        // An empty prefix identifies no device, so it ends the lookup just as a missing one does.
        if (!deviceKey ||
            !deviceKey->QueryString(u"parentIdPrefix", kParentIdPrefixBytes, prefix) ||
            prefix.empty()) {
            return WString();
        }
    }
    prefix = AsciiUpper(prefix);

    std::unique_ptr<platform::IRegistryKey> printers = registry.OpenLocalMachineKey(kPrintersKey);
    if (!printers) return WString();

    WString name;
    for (std::uint32_t index = 0; printers->EnumSubkeyName(index, kPrinterNameChars, name);
         ++index) {
        std::unique_ptr<platform::IRegistryKey> pnpData =
            registry.OpenLocalMachineKey(kPrintersKey + u"\\" + name + u"\\PnPData");
        WString instanceId;
        // A printer without plug-and-play data is passed over; it does not end the search.
        if (!pnpData ||
            !pnpData->QueryString(u"DeviceInstanceId", kDeviceInstanceIdBytes, instanceId)) {
            continue;
        }
        if (Contains(instanceId, prefix)) return name;
    }
    return WString();
}
