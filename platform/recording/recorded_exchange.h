// What a printer said, request by request: the exchange a capture holds for
// one printer, as the replay answers it. Two kinds of capture give one:
//   - the updater's own recording (--record), with its notes beside the
//     traffic (opens, closes, surveys, each failure's words, the digest of
//     a firmware transfer kept as its length);
//   - a capture taken on the bus (usbmon, Wireshark, USBPcap, QEMU), where
//     the printer is the device whose descriptor names the vendor 5e2a, or
//     the one device with bulk traffic.
// Plain values and functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/result.h"
#include "platform/recording/capture_file.h"
#include "platform/types.h"

namespace platform::recording {

// The updater's notes are vendor requests on the printer's endpoint 0,
// `kNoteRequest` with the text "tessivon-updater EVENT key=value ..."; they
// never reach the printer.
inline constexpr std::uint8_t kNoteRequestType = 0x40;  // vendor, host to device
inline constexpr std::uint8_t kNoteRequest = 0x54;
inline constexpr char kNotePrefix[] = "tessivon-updater ";

// One note: its event and its fields (values UTF-8, escaped in the text).
struct Note {
    std::string event;
    std::map<std::string, std::string> fields;
};
std::string FormatNote(const Note& note);
// Null when `text` is no note of ours.
std::optional<Note> ParseNote(const std::string& text);

// A status as a note's field says it: "ok" or the kind's word; and back
// (an unknown word is kFailed).
std::string StatusWord(const tessivon::Status& status);
tessivon::Status StatusOfWord(const std::string& word, const std::string& message);

enum class StepKind {
    kOpen,        // the printer was opened (or refused)
    kClose,       // its port was closed
    kSurvey,      // a look at the attached printers found it (or not)
    kWrite,       // a write on the OUT pipe
    kRead,        // a read on the IN pipe
    kPayloadEnd,  // the end of a run of queued writes, with their digest
};

struct Step {
    StepKind kind = StepKind::kWrite;
    tessivon::Status status;
    std::vector<std::uint8_t> bytes;  // written or read
    bool bytesKept = true;            // false: a write kept only as its length
    std::uint32_t length = 0;         // a write's bytes; a read's room (0: unknown)
    std::uint32_t done = 0;           // a write's bytes taken
    std::uint64_t durationUs = 0;
    std::string digest;              // kPayloadEnd: SHA-256 of the run, hex
    std::uint64_t payloadBytes = 0;  // kPayloadEnd
    std::size_t record = 0;          // the capture's record it came from, from 1
};

struct RecordedPrinter {
    std::uint16_t vendor = 0;
    WString productId;  // four hex digits
    WString serial;
    WString installedName;
};

// The name a printer from a bus capture is installed under in a replay:
// the simulator's printer's, so that the same hand-off and command line
// serve both.
inline constexpr char16_t kReplayedPrinterName[] = u"Card Printer 1";

struct Exchange {
    RecordedPrinter printer;
    // The updater's own recording: opens, closes and surveys are steps.
    // A bus capture has none, and its printer is always there.
    bool fromUpdater = false;
    std::vector<Step> steps;
};

// The exchange of the printer in `capture`; kRefused when it holds none.
tessivon::Result<Exchange> ExchangeOfCapture(const Capture& capture);

}  // namespace platform::recording
