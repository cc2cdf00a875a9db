// USB traffic as capture tools store it: one record per transfer event in
// the layouts Wireshark and tcpdump read, Linux usbmon (link types 220 and
// 189) and Windows USBPcap (link type 249). Only what a printer's exchange
// needs is modelled: control transfers on endpoint 0 and bulk transfers.
// Plain functions over values; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace platform::recording {

// The pcap link types of USB captures.
enum class UsbLinkType : std::uint32_t {
    kLinuxUsbmon = 189,        // usbmon's 48-byte header (older captures)
    kLinuxUsbmonMapped = 220,  // usbmon's 64-byte header: what tcpdump and QEMU write
    kUsbPcap = 249,            // USBPcap on Windows
};

enum class TransferType : std::uint8_t {
    kIsochronous = 0,
    kInterrupt = 1,
    kControl = 2,
    kBulk = 3
};

// One event of one transfer: its submission (host to device, "S") or its
// completion ("C").
struct UsbEvent {
    std::uint64_t timeUs = 0;      // microseconds since 1970
    std::uint64_t transferId = 0;  // pairs a submission with its completion
    bool completion = false;
    std::uint16_t bus = 0;
    std::uint16_t device = 0;
    std::uint8_t endpoint = 0;  // 0x80 set for IN
    TransferType type = TransferType::kBulk;
    // Linux's errno of the completion, negative (0: done, -115 pending); a
    // USBPcap capture's status is turned into the same numbers.
    std::int32_t status = 0;
    // A submission: the bytes asked for (OUT: sent, IN: room offered); a
    // completion: the bytes done.
    std::uint32_t length = 0;
    std::optional<std::array<std::uint8_t, 8>> setup;  // a control transfer's request
    std::vector<std::uint8_t> data;                    // the bytes captured with the event
    // A completion's `length` when the capture does not say it (USBPcap's
    // completion of an OUT transfer): as much as was submitted, unless it
    // failed.
    static constexpr std::uint32_t kAsSubmitted = 0xFFFFFFFF;
    // Set when the capture holds fewer bytes than `length` says went.
    bool truncated = false;

    bool In() const { return (endpoint & 0x80) != 0; }
};

// Linux errno values a completion carries.
inline constexpr std::int32_t kStatusPending = -115;   // EINPROGRESS
inline constexpr std::int32_t kStatusUnlinked = -2;    // ENOENT: cancelled (a time-out)
inline constexpr std::int32_t kStatusReset = -104;     // ECONNRESET: cancelled
inline constexpr std::int32_t kStatusTimedOut = -110;  // ETIMEDOUT
inline constexpr std::int32_t kStatusNoDevice = -19;   // ENODEV
inline constexpr std::int32_t kStatusShutdown = -108;  // ESHUTDOWN
inline constexpr std::int32_t kStatusProtocol = -71;   // EPROTO: what an unplug often leaves
inline constexpr std::int32_t kStatusIo = -5;          // EIO
inline constexpr std::int32_t kStatusBusy = -16;       // EBUSY
inline constexpr std::int32_t kStatusAccess = -13;     // EACCES
inline constexpr std::int32_t kStatusPermission = -1;  // EPERM

// The errno a failure of `kind` is recorded with, and the kind a recorded
// errno stands for (0 and pending are not failures: kFailed).
std::int32_t StatusOfKind(tessivon::ErrorKind kind);
tessivon::ErrorKind KindOfStatus(std::int32_t status);

// Appends the low `bytes` bytes of `value`, least significant first: the
// byte order every record here is written in.
void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes);

// The record of `event` in `type`'s layout, without the pcap record header.
std::vector<std::uint8_t> EncodeEvent(const UsbEvent& event, UsbLinkType type);

// The event a record of `type` holds. `capturedLength` is the record's
// stored length, `originalLength` what the record header says the whole
// packet had. Null, with the reason, for a record too short for its header
// or of a layout this reader does not take.
std::optional<UsbEvent> DecodeEvent(const std::uint8_t* record, std::size_t capturedLength,
                                    std::uint64_t timeUs, UsbLinkType type, std::string& problem);

}  // namespace platform::recording
