// A capture file in the classic pcap format, holding USB records of one link
// type. Writing is ours (the format is a 24-byte file header and a 16-byte
// header per record, the same code on every system); reading takes
// whatever libpcap reads (pcap and pcapng, either byte order, micro- or
// nanosecond times), where the build has libpcap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/result.h"
#include "platform/files.h"
#include "platform/recording/usb_capture.h"

namespace platform::recording {

// Whether `bytes` begin as a pcap or pcapng file does: the test that tells a
// capture from a printer description handed to --simulate.
bool LooksLikeCapture(const std::string& bytes);

// Writes records to a file it owns. Not thread-safe: its owner serialises.
// Every call writes and flushes at once, so a capture that a crash cut
// short still holds everything before it.
class CaptureWriter {
public:
    CaptureWriter(std::unique_ptr<IOutputFile> file, UsbLinkType type);
    // Writes the file header.
    tessivon::Status Start();
    tessivon::Status Write(const UsbEvent& event);
    tessivon::Status Close();
    UsbLinkType Type() const { return m_type; }

private:
    std::unique_ptr<IOutputFile> m_file;
    UsbLinkType m_type;
};

// The USB records of a capture, in the file's order.
struct Capture {
    UsbLinkType type = UsbLinkType::kLinuxUsbmonMapped;
    std::vector<UsbEvent> events;
};

// Whether this build reads captures (libpcap was found).
bool CanReadCaptures();

// The records of the capture `bytes` hold. Fails (kRefused) naming the
// record for a file that is not a capture, a link type that is not USB or
// a record that cannot be taken apart.
tessivon::Result<Capture> ReadCapture(const std::string& bytes);

}  // namespace platform::recording
