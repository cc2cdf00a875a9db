#include "platform/windows/installed_printers.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::windows {

namespace {

constexpr char16_t kUsbEnumKey[] = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\";
constexpr char16_t kPrintersKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

// The vendor and product part of a device path, "vid_" and "&pid_" each
// with four hexadecimal digits: the name of the device's key under
// kUsbEnumKey.
constexpr std::size_t kVendorAndProductChars = sizeof u"vid_0000&pid_0000" / sizeof(char16_t) - 1;

// The buffers the values are read into: a longer value does not match.
constexpr std::size_t kParentIdPrefixBytes = 256;
constexpr std::size_t kPrinterNameChars = 256;
constexpr std::size_t kDeviceInstanceIdBytes = 512;

// Position of `needle` in `text` from `from` on, or -1: the cutting below
// relies on -1 for "not found" to land on the path's start.
int FindFrom(const WString& text, char16_t needle, int from) {
    if (from < 0) from = 0;
    if (static_cast<std::size_t>(from) > text.size()) return -1;
    const std::size_t position = text.find(needle, static_cast<std::size_t>(from));
    return position == WString::npos ? -1 : static_cast<int>(position);
}

// The registry keeps the prefix in whatever case; the printer's device
// instance id holds it in upper case.
WString AsciiUpper(WString text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return text;
}

}  // namespace

DevicePathParts CutDevicePath(const WString& path) {
    const int firstHash = FindFrom(path, u'#', 0);
    const int secondHash = FindFrom(path, u'#', firstHash + 1);
    const int thirdHash = FindFrom(path, u'#', secondHash == -1 ? 0 : secondHash + 1);

    DevicePathParts parts;
    parts.vendorAndProduct =
        path.substr(static_cast<std::size_t>(firstHash + 1), kVendorAndProductChars);
    const int length = thirdHash - secondHash - 1;
    const std::size_t start = static_cast<std::size_t>(secondHash + 1);
    if (length > 0 && start < path.size()) {
        parts.instance = path.substr(start, static_cast<std::size_t>(length));
    }
    return parts;
}

WString SerialFromPath(const WString& devicePath) { return CutDevicePath(devicePath).instance; }

WString InstalledPrinterName(IRegistry& registry, const WString& devicePath) {
    const DevicePathParts parts = CutDevicePath(devicePath);

    WString prefix;
    {
        std::unique_ptr<IRegistryKey> deviceKey = registry.OpenLocalMachineKey(
            WString(kUsbEnumKey) + parts.vendorAndProduct + u"\\" + parts.instance);
        if (!deviceKey ||
            !deviceKey->QueryString(u"parentIdPrefix", kParentIdPrefixBytes, prefix) ||
            prefix.empty()) {
            return WString();
        }
    }
    prefix = AsciiUpper(prefix);

    std::unique_ptr<IRegistryKey> printers = registry.OpenLocalMachineKey(kPrintersKey);
    if (!printers) return WString();

    WString name;
    for (std::uint32_t index = 0; printers->EnumSubkeyName(index, kPrinterNameChars, name);
         ++index) {
        std::unique_ptr<IRegistryKey> pnpData =
            registry.OpenLocalMachineKey(WString(kPrintersKey) + u"\\" + name + u"\\PnPData");
        WString instanceId;
        if (!pnpData ||
            !pnpData->QueryString(u"DeviceInstanceId", kDeviceInstanceIdBytes, instanceId)) {
            continue;
        }
        if (instanceId.find(prefix) != WString::npos) return name;
    }
    return WString();
}

}  // namespace platform::windows
