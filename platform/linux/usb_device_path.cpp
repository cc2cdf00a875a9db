/*
 * Builds the Windows-style texts that stand for a USB device and takes such texts apart again.
 * MakeDevicePath joins the hardware id and an instance, which InstanceFromSerial makes, into a
 * path; SplitPipe undoes the pipe suffix added to one. SerialFromCupsUri gets the serial back out
 * of a queue's URI, in the raw form the two registry texts are made from.
 */
#include "platform/linux/usb_device_path.h"

#include <cstdio>

namespace platform::linux_usb {

namespace {

constexpr char16_t kUsbDeviceClass[] = u"{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

WString Ascii(std::string_view text) { return WString(text.begin(), text.end()); }

std::string Hex(std::string_view bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    // Reading the bytes as unsigned keeps both digit indexes within 0 to 15, even for bytes above
    // 0x7F.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

WString InstanceFromSerial(std::string_view serial, std::string_view busPlace) {
    if (serial.empty()) return u"0&" + Ascii(busPlace);
    WString out;
    for (unsigned char c : serial) {
        // Replacing "&" as well keeps a serial from imitating the "0&" form above. The length
        // stays the same: "AB 1#2" becomes "AB_1_2".
        bool plain = c > 0x20 && c < 0x7F && c != '#' && c != '\\' && c != '/' && c != '&';
        out.push_back(plain ? static_cast<char16_t>(c) : u'_');
    }
    return out;
}

WString HardwareId(std::uint16_t vendorId, std::uint16_t productId) {
    char text[32];
    std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", vendorId, productId);
    return Ascii(text);
}

WString MakeDevicePath(std::uint16_t vendorId, std::uint16_t productId, const WString& instance) {
    return u"\\\\?\\usb#" + HardwareId(vendorId, productId) + u"#" + instance + u"#" +
           kUsbDeviceClass;
}

ParsedPath SplitPipe(const WString& path) {
    ParsedPath parsed{path, PathTarget::kDevice};
    // Both suffixes are 7 characters long, so the write suffix's length serves for the read one
    // too. A path that is nothing but a suffix has no device part and stays a kDevice path.
    const std::size_t suffix = std::char_traits<char16_t>::length(kWritePipeSuffix);
    if (path.size() > suffix) {
        std::u16string_view tail(path.data() + path.size() - suffix, suffix);
        if (EqualsNoCase(tail, kWritePipeSuffix)) {
            parsed.target = PathTarget::kWritePipe;
        } else if (EqualsNoCase(tail, kReadPipeSuffix)) {
            parsed.target = PathTarget::kReadPipe;
        }
        if (parsed.target != PathTarget::kDevice) parsed.devicePath.resize(path.size() - suffix);
    }
    return parsed;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// The serial "Jk" gives "7&4a6b&0" here, while PrinterInstanceId writes the same bytes as "4A6B",
// so matching the two texts must ignore case.
WString ParentIdPrefix(std::string_view serial) {
    return u"7&" + Ascii(Hex(serial, false)) + u"&0";
}

WString PrinterInstanceId(std::string_view serial) {
    return u"USBPRINT\\TESSIVON\\7&" + Ascii(Hex(serial, true)) + u"&0&1";
}

std::optional<std::string> SerialFromCupsUri(std::string_view uri) {
    if (uri.size() < 6 || uri.substr(0, 6) != "usb://") return std::nullopt;
    std::size_t query = uri.find('?');
    if (query == std::string_view::npos) return std::nullopt;
    std::string_view rest = uri.substr(query + 1);
    while (!rest.empty()) {
        std::size_t end = rest.find('&');
        std::string_view field = rest.substr(0, end);
        if (field.substr(0, 7) == "serial=") {
            std::string value;
            std::string_view raw = field.substr(7);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                // A "%" is decoded when two hex digits follow, so "A%2FB" gives "A/B"; otherwise
                // it is kept as it stands, as in "50%".
                if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
                    HexValue(raw[i + 2]) >= 0) {
                    value.push_back(
                        static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2])));
                    i += 2;
                } else {
                    value.push_back(raw[i]);
                }
            }
            // The first serial field decides: when it is empty, later fields are not looked at.
            if (value.empty()) return std::nullopt;
            return value;
        }
        // Without this stop after the last field, npos + 1 would wrap to 0 and the loop would read
        // the same field for ever.
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    return std::nullopt;
}

}  // namespace platform::linux_usb
