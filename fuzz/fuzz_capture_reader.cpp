// Captures handed to --simulate: libpcap's reading, the USB records taken
// apart (usbmon, USBPcap), the printer's exchange found in them, and a
// version question replayed against it. Promises: a record written back
// and read again is the same record; a replay's read never gives more than
// was asked; once the replay left the recording every call fails.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/sim_world.h"
#include "platform/recording/capture_file.h"
#include "platform/recording/recorded_exchange.h"
#include "platform/recording/replay_directory.h"
#include "platform/recording/usb_capture.h"

namespace {

using fuzzing::Broken;
using platform::recording::UsbEvent;

// Leaves timeUs out: the caller hands the time to DecodeEvent itself, so comparing it would prove
// nothing about the record.
bool Same(const UsbEvent& a, const UsbEvent& b) {
    return a.transferId == b.transferId && a.completion == b.completion && a.bus == b.bus &&
           a.device == b.device && a.endpoint == b.endpoint && a.type == b.type &&
           a.status == b.status && a.setup == b.setup && a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    tessivon::Result<platform::recording::Capture> capture =
        platform::recording::ReadCapture(bytes);
    // Input that is no capture is an ordinary outcome, not a broken promise; the same holds for
    // the early returns below.
    if (!capture) return 0;
    for (const UsbEvent& event : capture.Value().events) {
        // The type belongs to the whole capture, so any other link type leaves the loop at its
        // first event and goes on to the exchange.
        if (capture.Value().type != platform::recording::UsbLinkType::kLinuxUsbmonMapped) break;
        const std::vector<std::uint8_t> record = EncodeEvent(event, capture.Value().type);
        std::string problem;
        const std::optional<UsbEvent> again =
            DecodeEvent(record.data(), record.size(), event.timeUs, capture.Value().type, problem);
        if (!again || !Same(event, *again)) Broken("a usbmon record reads back as written");
    }
    tessivon::Result<platform::recording::Exchange> exchange =
        platform::recording::ExchangeOfCapture(capture.Value());
    if (!exchange) return 0;

    platform::recording::ReplayMachine replay(std::move(exchange).Value());
    const platform::PrinterSurvey survey = replay.printers.Survey();
    static_cast<void>(replay.printers.ListAll());
    if (!survey.available) return 0;
    tessivon::Status opened;
    std::unique_ptr<platform::IPrinterPort> port = replay.printers.Open(*survey.available, opened);
    if (!port) return 0;
    // Nine 5s, a 1, the text, 0x1C and 3 make 24 bytes. Being a byte array and not a string
    // literal, it has no terminator for sizeof to count.
    static const std::uint8_t kVersionQuestion[] = {5,   5,   5,   5,   5,   5,   5,    5,
                                                    5,   1,   'R', 'E', 'Q', ',', 'S',  'T',
                                                    'A', ',', 'V', 'R', 'S', ',', 0x1C, 3};
    // The same question is put four times, so a short recording can run out or differ on the way.
    // The statuses are dropped because a failed call is allowed here; only the counts are checked,
    // so 64 bytes received pass and 65 would not.
    for (int round = 0; round < 4; ++round) {
        std::uint32_t accepted = 0;
        static_cast<void>(port->Write(kVersionQuestion, sizeof kVersionQuestion, accepted));
        if (accepted > sizeof kVersionQuestion) Broken("a write takes no more than it was given");
        std::uint8_t answer[64];
        std::uint32_t received = 0;
        static_cast<void>(port->Read(answer, sizeof answer, received));
        if (received > sizeof answer) Broken("a read gives no more than it was asked");
    }
    // A non-empty difference means the replay has left its recording. One byte is then enough to
    // probe it: the write has to fail, whatever the recording held.
    if (!replay.printers.Difference().empty()) {
        std::uint32_t accepted = 0;
        if (port->Write(kVersionQuestion, 1, accepted).Ok()) {
            Broken("a replay that left its recording stays stopped");
        }
    }
    return 0;
}
