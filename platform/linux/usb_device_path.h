// Device paths and registry texts that stand for USB devices on Linux.
//
// The printer discovery expects the Windows device-interface path form
//   \\?\usb#vid_5e2a&pid_0031#<instance>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
// so every present USB device gets such a path, its instance part made from
// the serial number. The texts that tie a device to a CUPS queue through the
// registry view carry the serial hex-encoded, so that letter case cannot make
// two serials collide, and delimited by "&" on both sides, so that a serial
// that begins another one cannot match it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform::linux_usb {

inline constexpr char16_t kWritePipeSuffix[] = u"\\PIPE00";
inline constexpr char16_t kReadPipeSuffix[] = u"\\PIPE01";

// The instance part of a device's path: the serial number with every
// character that would break the path ("#", "\", "/", spaces, controls and
// bytes outside ASCII) replaced by "_". A device without a serial number
// gets "0&" followed by its place on the bus (e.g. "0&1-2.3"), which no
// serial can produce since "&" stands for itself only there.
WString InstanceFromSerial(std::string_view serial, std::string_view busPlace);

// "\\?\usb#vid_xxxx&pid_xxxx#<instance>#{a5dcbf10-...}", hex in lower case.
WString MakeDevicePath(std::uint16_t vendorId, std::uint16_t productId, const WString& instance);

// "vid_xxxx&pid_xxxx", the hardware part of a path.
WString HardwareId(std::uint16_t vendorId, std::uint16_t productId);

enum class PathTarget { kDevice, kWritePipe, kReadPipe };

struct ParsedPath {
    WString devicePath;  // without the pipe suffix
    PathTarget target = PathTarget::kDevice;
};

// Splits a pipe suffix off a path. Does not check the device part.
ParsedPath SplitPipe(const WString& path);

// ASCII case-insensitive equality (paths and key names are compared the
// way Windows compares them).
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// The prefix the registry view records for a device's children, and the
// instance id of the CUPS queue of the device with that serial:
//   "7&<hex>&0"  and  "USBPRINT\TESSIVON\7&<HEX>&0&1".
WString ParentIdPrefix(std::string_view serial);
WString PrinterInstanceId(std::string_view serial);

// The serial number named by a CUPS device URI "usb://...?serial=...";
// none when the URI is not a usb URI or names no serial.
std::optional<std::string> SerialFromCupsUri(std::string_view uri);

}  // namespace platform::linux_usb
