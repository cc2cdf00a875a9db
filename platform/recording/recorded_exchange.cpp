/*
 * Turns the flat list of USB events in a capture into the steps of one printer's exchange, and
 * converts notes and statuses to text and back. ExchangeOfCapture goes over the events twice:
 * first it gathers control requests, descriptors and notes to decide which device is the printer,
 * then it builds steps from that device's traffic. Submissions and completions are joined by
 * transfer id, so the events must be in the file's order. Notes supply what bulk traffic cannot
 * show, such as opens, closes and the words of a failure. FormatNote and ParseNote define the text
 * that the recorder writes and this code reads back.
 */
#include "platform/recording/recorded_exchange.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "platform/portable/utf.h"
#include "platform/printer_directory.h"

namespace platform::recording {

namespace {

using tessivon::Error;
using tessivon::ErrorKind;
using tessivon::Status;

struct KindWord {
    ErrorKind kind;
    const char* word;
};
// Serves both directions, StatusWord by kind and StatusOfWord by word, so a word changed here no
// longer matches the notes in captures already recorded.
constexpr KindWord kKindWords[] = {
    {ErrorKind::kBusy, "busy"},       {ErrorKind::kDenied, "denied"},
    {ErrorKind::kGone, "gone"},       {ErrorKind::kTimedOut, "timed-out"},
    {ErrorKind::kRefused, "refused"}, {ErrorKind::kFailed, "failed"},
};

// A value goes into a note with its spaces, "%", "=" and control bytes as
// %XX, so that a name with spaces stays one field.
std::string Escaped(const std::string& value) {
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // "Card Printer 1" becomes "Card%20Printer%201". Bytes from 0x80 up pass unchanged, which
        // keeps UTF-8 text whole.
        if (byte <= 0x20 || byte == '%' || byte == '=' || byte == 0x7F) {
            // Room for "%", two digits and the terminating null.
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// Takes both cases, although Escaped writes capitals; -1 marks a character that is no hex digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes Escaped: "%3D" gives 3 * 16 + 13 = 61, which is "=". A cut-off or malformed code makes
// the whole value null instead of passing it through half decoded.
std::optional<std::string> Unescaped(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Both digits must be there: for "%2" at the end, i + 2 equals the size and the value is
        // rejected.
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = HexDigit(value[i + 1]);
        const int low = HexDigit(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A missing field and an empty one look the same to callers. StatusOfWord makes kFailed of it, and
// Number makes 0.
std::string Field(const Note& note, const char* key) {
    const auto found = note.fields.find(key);
    return found == note.fields.end() ? std::string() : found->second;
}

// Reads an unsigned decimal number. Text with another character in it, or a value too large, gives
// 0 as empty text does.
std::uint64_t Number(const std::string& text) {
    std::uint64_t value = 0;
    for (const char c : text) {
        // The bound is tested before multiplying and leaves room for a 9 as the next digit, so the
        // line below cannot wrap around.
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// A failure a bus capture shows, in the words a back end would use.
Status StatusOfTransfer(std::int32_t status) {
    if (status == 0) return Status();
    // The number itself is kept in the message only for the kinds without words of their own.
    const ErrorKind kind = KindOfStatus(status);
    switch (kind) {
        case ErrorKind::kGone:
            return Error(kind, "the printer is gone");
        case ErrorKind::kTimedOut:
            return Error(kind, "no answer");
        default:
            return Error(kind, "the transfer failed (status " + std::to_string(status) + ")");
    }
}

// Pads to four lower-case digits, so 0x5e gives "005e".
std::string HexOf(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// One USB device of the capture: bus and address.
using DeviceKey = std::pair<std::uint16_t, std::uint16_t>;

// An address is unique only on its own bus, so the key needs both.
DeviceKey KeyOf(const UsbEvent& event) { return {event.bus, event.device}; }

bool IsNoteRequest(const std::array<std::uint8_t, 8>& setup) {
    return setup[0] == kNoteRequestType && setup[1] == kNoteRequest;
}

// The device descriptors and serial strings a bus capture shows, by device.
struct SeenDevice {
    // Empty until a device descriptor was seen. That keeps "vendor unknown" apart from "another
    // vendor", which the choice by bulk traffic depends on; product and serialIndex mean something
    // only once this is set.
    std::optional<std::uint16_t> vendor;
    std::uint16_t product = 0;
    std::uint8_t serialIndex = 0;
    std::map<std::uint8_t, std::string> strings;  // by index, as UTF-8
    bool bulk = false;
};

// Byte 0 of a string descriptor is its length, byte 1 its type (3), and UTF-16 little-endian text
// follows: 06 03 41 00 42 00 gives "AB". The shorter of the stated and the captured length is
// used, so a cut-off descriptor is not read past its end, and an odd last byte is dropped.
std::string StringDescriptorText(const std::vector<std::uint8_t>& data) {
    if (data.size() < 2 || data[1] != 3) return std::string();
    const std::size_t length = std::min<std::size_t>(data[0], data.size());
    WString text;
    for (std::size_t i = 2; i + 1 < length; i += 2) {
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    return portable::WideToUtf8(text);
}

}  // namespace

// The fields come out in key order, as the map keeps them. Only values are escaped, so the event
// and the keys must hold no space and no "=".
std::string FormatNote(const Note& note) {
    std::string text = kNotePrefix + note.event;
    for (const auto& [key, value] : note.fields) text += " " + key + "=" + Escaped(value);
    return text;
}

std::optional<Note> ParseNote(const std::string& text) {
    const std::size_t prefix = std::strlen(kNotePrefix);
    // Text shorter than the prefix compares unequal too, so it needs no check of its own.
    if (text.compare(0, prefix, kNotePrefix) != 0) return std::nullopt;
    Note note;
    std::size_t at = prefix;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // Steps over the space. After the last word this lies past the end, which stops the loop.
        at = end + 1;
        if (first) {
            note.event = word;
            first = false;
            continue;
        }
        const std::size_t equals = word.find('=');
        // Two spaces in a row give an empty word, which ends here as well: the text is then no
        // note.
        if (equals == std::string::npos) return std::nullopt;
        std::optional<std::string> value = Unescaped(word.substr(equals + 1));
        if (!value) return std::nullopt;
        note.fields[word.substr(0, equals)] = std::move(*value);
    }
    // The prefix alone, with nothing after it, is not a note.
    if (note.event.empty()) return std::nullopt;
    return note;
}

std::string StatusWord(const Status& status) {
    if (status.Ok()) return "ok";
    for (const KindWord& entry : kKindWords) {
        if (entry.kind == status.GetError().Kind()) return entry.word;
    }
    // A kind without a row in the table is written as "failed", and so comes back as kFailed.
    return "failed";
}

Status StatusOfWord(const std::string& word, const std::string& message) {
    if (word == "ok") return Status();
    for (const KindWord& entry : kKindWords) {
        if (word == entry.word) return Error(entry.kind, message);
    }
    return Error(ErrorKind::kFailed, message);
}

tessivon::Result<Exchange> ExchangeOfCapture(const Capture& capture) {
    // First look: the updater's notes, and the devices the bus showed.
    std::map<DeviceKey, SeenDevice> devices;
    std::map<std::uint64_t, std::array<std::uint8_t, 8>> requests;  // control, by transfer
    std::optional<DeviceKey> noted;
    for (const UsbEvent& event : capture.events) {
        SeenDevice& device = devices[KeyOf(event)];
        if (event.type == TransferType::kBulk) device.bulk = true;
        if (event.type != TransferType::kControl) continue;
        // Only the submission carries the setup bytes. They are kept by transfer id so that the
        // completion, or USBPcap's separate data record, can be matched to its request.
        if (event.setup) requests[event.transferId] = *event.setup;
        const auto request = requests.find(event.transferId);
        if (request == requests.end()) continue;
        const std::array<std::uint8_t, 8>& setup = request->second;
        // The first note that parses settles which device is the printer. A vendor request with
        // the same numbers but other text does not count.
        if (!event.completion && IsNoteRequest(setup) && !noted) {
            if (ParseNote(std::string(event.data.begin(), event.data.end()))) noted = KeyOf(event);
        }
        // GET_DESCRIPTOR answered: the device's or a string.
        if (event.completion && setup[0] == 0x80 && setup[1] == 6 && !event.data.empty()) {
            // setup[3] is the descriptor type and setup[2] its index. Byte 16, the serial string's
            // index, is the last one read, so at least 17 bytes are needed; a host's first short
            // read of the descriptor is passed over.
            if (setup[3] == 1 && event.data.size() >= 17 && event.data[1] == 1) {
                // Little-endian: the bytes 2A 5E give 0x5e2a.
                device.vendor = static_cast<std::uint16_t>(event.data[8] | (event.data[9] << 8));
                device.product = static_cast<std::uint16_t>(event.data[10] | (event.data[11] << 8));
                device.serialIndex = event.data[16];
            } else if (setup[3] == 3) {
                device.strings[setup[2]] = StringDescriptorText(event.data);
            }
        }
    }

    Exchange exchange;
    std::set<DeviceKey> chosen;
    if (noted) {
        exchange.fromUpdater = true;
        chosen.insert(*noted);
    } else {
        // A printer that restarts comes back at another address: each
        // device that names the vendor is the printer.
        for (const auto& [key, device] : devices) {
            if (device.vendor && *device.vendor == kPrinterVendorId) chosen.insert(key);
        }
        // A capture begun after the printer was plugged in may hold no descriptors. Bulk traffic
        // then has to point to a single device, and devices known to be of another vendor are left
        // out.
        if (chosen.empty()) {
            std::vector<DeviceKey> withBulk;
            for (const auto& [key, device] : devices) {
                if (device.bulk && !device.vendor) withBulk.push_back(key);
            }
            if (withBulk.size() != 1) {
                return Error(ErrorKind::kRefused,
                             "the capture holds no printer: no device in it names the vendor " +
                                 HexOf(kPrinterVendorId) + ", and " +
                                 std::to_string(withBulk.size()) +
                                 " devices of unknown vendor have bulk traffic (one is needed)");
            }
            chosen.insert(withBulk.front());
        }
        // When several addresses were chosen, the lowest bus and address gives the printer's
        // identity, while the steps below come from all of them.
        const SeenDevice& device = devices[*chosen.begin()];
        exchange.printer.vendor = device.vendor.value_or(kPrinterVendorId);
        exchange.printer.productId = portable::Utf8ToWide(HexOf(device.product));
        const auto serial = device.strings.find(device.serialIndex);
        // Index 0 means the device has no serial string; a string stored under 0 is the language
        // list and must not be taken for one.
        if (device.serialIndex != 0 && serial != device.strings.end()) {
            exchange.printer.serial = portable::Utf8ToWide(serial->second);
        }
        exchange.printer.installedName = kReplayedPrinterName;
    }

    // Second look: the chosen printer's traffic, step by step.
    std::map<std::uint64_t, const UsbEvent*> submitted;
    bool identified = false;
    for (std::size_t index = 0; index < capture.events.size(); ++index) {
        const UsbEvent& event = capture.events[index];
        if (chosen.count(KeyOf(event)) == 0) continue;
        Step step;
        step.record = index + 1;
        if (event.type == TransferType::kControl) {
            const auto request = requests.find(event.transferId);
            // A note's text travels on the host's side, so completions and USBPcap's request
            // record without data are passed over.
            if (event.completion || request == requests.end() || !IsNoteRequest(request->second) ||
                event.data.empty()) {
                continue;
            }
            std::optional<Note> note = ParseNote(std::string(event.data.begin(), event.data.end()));
            if (!note) continue;
            const std::string message = Field(*note, "message");
            const Status status = StatusOfWord(Field(*note, "status"), message);
            if (note->event == "error") {
                // The words of the failure the step before it recorded.
                if (!exchange.steps.empty() && !exchange.steps.back().status.Ok()) {
                    Step& failed = exchange.steps.back();
                    failed.status = Error(failed.status.GetError().Kind(), message);
                    const std::string done = Field(*note, "done");
                    if (failed.kind == StepKind::kWrite && !done.empty()) {
                        // Never more than the write offered: done=4096 of 65536 stays 4096, while
                        // 70000 would become 65536.
                        failed.done = static_cast<std::uint32_t>(
                            std::min<std::uint64_t>(Number(done), failed.length));
                    }
                }
                continue;
            }
            if (note->event == "open") {
                step.kind = StepKind::kOpen;
                // The first open that succeeded names the printer; later opens add steps but leave
                // the identity alone.
                if (!identified && status.Ok()) {
                    identified = true;
                    exchange.printer.vendor = static_cast<std::uint16_t>(
                        std::strtoul(Field(*note, "vendor").c_str(), nullptr, 16));
                    exchange.printer.productId = portable::Utf8ToWide(Field(*note, "product"));
                    exchange.printer.serial = portable::Utf8ToWide(Field(*note, "serial"));
                    exchange.printer.installedName = portable::Utf8ToWide(Field(*note, "name"));
                }
            } else if (note->event == "close") {
                step.kind = StepKind::kClose;
            } else if (note->event == "survey") {
                step.kind = StepKind::kSurvey;
            } else if (note->event == "payload") {
                step.kind = StepKind::kPayloadEnd;
                step.digest = Field(*note, "sha256");
                step.payloadBytes = Number(Field(*note, "bytes"));
            } else {
                continue;  // a later version's note: nothing to answer
            }
            step.status = status;
            exchange.steps.push_back(std::move(step));
            continue;
        }
        if (event.type != TransferType::kBulk) continue;
        if (!event.completion) {
            submitted[event.transferId] = &event;
            continue;
        }
        const auto found = submitted.find(event.transferId);
        const UsbEvent* submission = found == submitted.end() ? nullptr : found->second;
        // Transfer ids can be used again, as usbmon does, so a submission is matched once and then
        // forgotten.
        if (found != submitted.end()) submitted.erase(found);
        step.status = StatusOfTransfer(event.status);
        // Without a submission, or with times that do not advance, the duration stays 0; the
        // unsigned subtraction would otherwise wrap to a huge number.
        if (submission != nullptr && event.timeUs > submission->timeUs) {
            step.durationUs = event.timeUs - submission->timeUs;
        }
        if (event.In()) {
            step.kind = StepKind::kRead;
            step.bytes = event.data;
            // Bytes that came count, whatever ended the transfer after.
            if (!step.bytes.empty()) step.status = Status();
            // A bus capture's empty packet is no read of the updater's: its
            // port waits on for bytes.
            if (step.status.Ok() && step.bytes.empty() && !exchange.fromUpdater) continue;
            if (step.status.Ok() && step.bytes.empty()) {
                step.status = Error(ErrorKind::kTimedOut, "no answer");
            }
            step.length = submission != nullptr ? submission->length : 0;
        } else {
            if (submission == nullptr) continue;  // its bytes are not in the capture
            step.kind = StepKind::kWrite;
            step.bytes = submission->data;
            step.bytesKept = !submission->truncated;
            step.length = submission->length;
            // A bulk OUT transfer that completed took all its bytes (QEMU's
            // captures say 0 there); one that failed took what it says.
            if (step.status.Ok()) {
                step.done = submission->length;
            } else if (event.length != UsbEvent::kAsSubmitted) {
                step.done = std::min(event.length, submission->length);
            }
        }
        exchange.steps.push_back(std::move(step));
    }
    // No open succeeded in this recording, so no note gave the identity, and the replay's defaults
    // stand in for the vendor and the name.
    if (exchange.fromUpdater && !identified) {
        exchange.printer.vendor = kPrinterVendorId;
        exchange.printer.installedName = kReplayedPrinterName;
    }
    return exchange;
}

}  // namespace platform::recording
