// The installed printers of Linux: the queues of the CUPS scheduler. A queue
// belongs to a USB printer when its device URI is usb://...?serial=<serial>
// with that printer's serial number, as the CUPS USB backend writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::linux_usb {

struct CupsQueue {
    std::string name;  // UTF-8
    std::string deviceUri;
};

// The queues of the CUPS server that CUPS_SERVER (or the client
// configuration) names, in the scheduler's order; none when the server
// cannot be reached.
std::optional<std::vector<CupsQueue>> ListCupsQueues();

// The serial number named by a CUPS device URI "usb://...?serial=...", its
// %XX escapes decoded; none when the URI is not a usb URI or names no serial.
std::optional<std::string> SerialFromCupsUri(std::string_view uri);

// The first queue whose device URI names exactly this serial, byte for byte
// (so neither letter case nor a serial that begins another one mixes two
// printers up); empty when none does or the serial is empty.
std::string QueueOfSerial(const std::vector<CupsQueue>& queues, const std::string& serial);

}  // namespace platform::linux_usb
