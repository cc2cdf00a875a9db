// The recordings kept in tests/data/recordings replay on every run: the
// updater's own recordings from a real kernel (an update in the QEMU
// guest, and QEMU's capture of the same exchange from its usb-redir
// device) and from the simulator (a version question, also as the Windows
// program recorded it under Wine in USBPcap's layout, a silent printer, a
// printer that breaks off). Each must end as it ended when it was made,
// with the same history line, without leaving its recording. Beside them,
// a bus capture made here with another device on the bus: the printer is
// the device whose descriptor names the vendor.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/printer_commands.h"
#include "platform/recording/capture_file.h"
#include "platform/recording/recorded_exchange.h"
#include "platform/recording/replay_directory.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/program_fixture.h"
#include "update/history.h"

namespace {

using namespace testing_support;
using platform::recording::Capture;
using platform::recording::Exchange;
using platform::recording::ReplayMachine;
using platform::recording::TransferType;
using platform::recording::UsbEvent;
using platform::recording::UsbLinkType;

// The path is rooted in the source tree by a build-time macro, so the recordings are found
// whatever directory the test runs in.
const fs::path kRecordings = fs::path(TESSIVON_SOURCE_DIR) / "tests" / "data" / "recordings";

// Reads the bytes as a capture, then turns the capture into the exchange with the printer. A
// failure of either stage comes back as the same kind of error, so a caller has one result to
// check before taking the value.
tessivon::Result<Exchange> ExchangeOfBytes(const std::string& bytes) {
    tessivon::Result<Capture> capture = platform::recording::ReadCapture(bytes);
    if (!capture) return capture.GetError();
    return ExchangeOfCapture(capture.Value());
}

// One recording with the way its replay must end. An empty `firmware` selects the list command,
// and `printer` is then unused. An empty `outcome` demands an empty history, and `reasonCode` and
// `bytesSent` are then not compared.
struct CorpusCase {
    const char* capture;
    const char* firmware;  // empty: the version question (list)
    const char* printer;
    int exitCode;
    const char* outcome;     // of the history line; empty: none
    const char* reasonCode;  // of the history line
    std::uint64_t bytesSent;
    const char* said;  // part of what the terminal was told
};

// GoogleTest picks this overload up by the argument's type and shows the capture's name for a case
// instead of a dump of the struct's bytes.
void PrintTo(const CorpusCase& c, std::ostream* out) { *out << c.capture; }

class RecordedCorpusTest : public ProgramTest, public ::testing::WithParamInterface<CorpusCase> {
protected:
    // Skipping in SetUp keeps the test body from running, so a build without capture support
    // reports these cases as skipped, not failed.
    void SetUp() override {
        if (!platform::recording::CanReadCaptures()) GTEST_SKIP() << "this build reads no captures";
    }
};

TEST_P(RecordedCorpusTest, ReplaysAsItRan) {
    const CorpusCase& c = GetParam();
    const std::optional<std::string> bytes = ReadFile(kRecordings / c.capture);
    ASSERT_TRUE(bytes) << c.capture;
    tessivon::Result<Exchange> exchange = ExchangeOfBytes(*bytes);
    ASSERT_TRUE(exchange.Ok()) << exchange.GetError().Message();
    // The machine takes the exchange over. `services` then holds plain pointers into this local
    // object, so they are good only until the test body returns.
    ReplayMachine replay(std::move(exchange).Value());
    services.printers = &replay.printers;
    services.clock = &replay.clock;
    FakeTerminal terminal;
    int exitCode = -1;
    // The empty name is the switch between the two commands: without firmware the recording holds
    // a version question, otherwise an update.
    if (std::string(c.firmware).empty()) {
        exitCode = ListPrinters(services, terminal, false);
    } else {
        // The case's firmware is stored under one fixed name, the name the request below gives, so
        // a case needs to name only its source file.
        WriteFirmware("fw.bin", ReadFile(kRecordings / c.firmware).value_or(""));
        UpdateRequest request;
        request.printerName = W(c.printer);
        request.firmwareFile = W("fw.bin");
        request.offer = "E2.10";
        request.yes = true;
        exitCode = UpdatePrinter(services, terminal, request);
    }
    EXPECT_EQ(replay.printers.Difference(), "");
    EXPECT_EQ(exitCode, c.exitCode) << terminal.out << terminal.err;
    // Both streams are searched together, so a case need not say whether its text went to output
    // or to errors.
    EXPECT_NE((terminal.out + terminal.err).find(c.said), std::string::npos)
        << terminal.out << terminal.err;
    const std::vector<HistoryEntry> history = HistoryFile(files, system).Read();
    // Here no entry may exist, so the test returns before the comparisons below, which index the
    // first one.
    if (std::string(c.outcome).empty()) {
        EXPECT_TRUE(history.empty());
        return;
    }
    // This has to be an ASSERT: with an empty history the accesses to `history[0]` below would be
    // out of range.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].outcome, c.outcome);
    EXPECT_EQ(history[0].reasonCode, c.reasonCode);
    EXPECT_EQ(history[0].bytesSent, c.bytesSent);
    EXPECT_EQ(history[0].printerName, c.printer);
}

// The guest's update appears twice under two names: the updater's own recording expects
// "CardPrinter", QEMU's capture "Card Printer 1", the name the bus capture further down gets too.
// Both failing cases expect 0 bytes sent, the one that broke off included.
INSTANTIATE_TEST_SUITE_P(
    Recordings, RecordedCorpusTest,
    ::testing::Values(
        CorpusCase{"kernel-update.pcap", "kernel-fw.bin", "CardPrinter", kExitUpdated, "updated",
                   "updated", 4096, "Updated:"},
        CorpusCase{"kernel-update-qemu.pcap", "kernel-fw.bin", "Card Printer 1", kExitUpdated,
                   "updated", "updated", 4096, "Updated:"},
        CorpusCase{"version-question.pcap", "", "", kExitUpdated, "", "", 0, "E1.05"},
        CorpusCase{"windows-version-question.pcap", "", "", kExitUpdated, "", "", 0, "E1.05"},
        CorpusCase{"silent-printer.pcap", "sim-fw.bin", "Card Printer 1", kExitFailed, "refused",
                   "version-unreported", 0, "did not report its firmware version"},
        CorpusCase{"printer-breaks-off.pcap", "sim-fw.bin", "Card Printer 1", kExitFailed, "failed",
                   "transfer-broke-off", 0, "broke off"}),
    [](const ::testing::TestParamInfo<CorpusCase>& info) {
        // Test names may hold only letters, digits and underscores, and must differ within the
        // suite. The extension and the hyphens go: "silent-printer.pcap" becomes "silentprinter".
        std::string name = info.param.capture;
        name = name.substr(0, name.find('.'));
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

// A bus capture as tcpdump on usbmon writes it: a mouse and the printer
// enumerate (device descriptors and the serial's string), the mouse sends
// its reports, the printer is asked for its version and answers.
TEST(BusCaptureTest, ThePrinterIsTheDeviceOfTheVendorAmongOthers) {
    if (!platform::recording::CanReadCaptures()) GTEST_SKIP() << "this build reads no captures";
    std::vector<UsbEvent> events;
    // Incremented before each use, so the first transfer is 101. A submission and its completion
    // share one number, which ties the two events together.
    std::uint64_t id = 100;
    // Adds a control read as two events: the submission carries the setup packet, the completion
    // the answer. `setup[6]` is the low byte of the requested length, enough here because the high
    // byte is 0 in each call. The completion gives the size that really came, such as 14 of 255.
    const auto control = [&](std::uint16_t device, std::array<std::uint8_t, 8> setup,
                             std::vector<std::uint8_t> answer) {
        UsbEvent submit;
        submit.transferId = ++id;
        submit.bus = 3;
        submit.device = device;
        submit.endpoint = 0x80;
        submit.type = TransferType::kControl;
        submit.setup = setup;
        submit.status = platform::recording::kStatusPending;
        submit.length = setup[6];
        UsbEvent done = submit;
        done.completion = true;
        done.setup.reset();
        done.status = 0;
        // The size must be taken before the next line moves the answer away.
        done.length = static_cast<std::uint32_t>(answer.size());
        done.data = std::move(answer);
        events.push_back(submit);
        events.push_back(done);
    };
    // Builds the 18-byte USB device descriptor. Vendor and product go low byte first, so 0x5E2A
    // becomes 2A 5E. The 3 near the end is the index of the serial number's string, which the
    // printer is asked for below.
    const auto deviceDescriptor = [](std::uint16_t vendor, std::uint16_t product) {
        return std::vector<std::uint8_t>{18,
                                         1,
                                         0,
                                         2,
                                         0,
                                         0,
                                         0,
                                         64,
                                         static_cast<std::uint8_t>(vendor & 0xFF),
                                         static_cast<std::uint8_t>(vendor >> 8),
                                         static_cast<std::uint8_t>(product & 0xFF),
                                         static_cast<std::uint8_t>(product >> 8),
                                         0,
                                         1,
                                         1,
                                         2,
                                         3,
                                         1};
    };
    // Adds a bulk or interrupt transfer as two events. Bit 7 of the endpoint address gives the
    // direction: outgoing bytes belong to the submission, incoming ones to the completion.
    const auto bulk = [&](std::uint16_t device, std::uint8_t endpoint, std::string bytes,
                          TransferType type = TransferType::kBulk) {
        UsbEvent submit;
        submit.transferId = ++id;
        submit.bus = 3;
        submit.device = device;
        submit.endpoint = endpoint;
        submit.type = type;
        submit.status = platform::recording::kStatusPending;
        const bool in = (endpoint & 0x80) != 0;
        submit.length = in ? 1024 : static_cast<std::uint32_t>(bytes.size());
        if (!in) submit.data.assign(bytes.begin(), bytes.end());
        UsbEvent done = submit;
        done.completion = true;
        done.status = 0;
        // The copy still holds the outgoing bytes. They are dropped so that an outgoing completion
        // reports only their count.
        done.data.clear();
        done.length = static_cast<std::uint32_t>(bytes.size());
        if (in) done.data.assign(bytes.begin(), bytes.end());
        events.push_back(submit);
        events.push_back(done);
    };
    control(2, {0x80, 6, 0, 1, 0, 0, 18, 0}, deviceDescriptor(0x046D, 0xC077));
    control(5, {0x80, 6, 0, 1, 0, 0, 18, 0}, deviceDescriptor(0x5E2A, 0x0031));
    // Asks for string 3 in language 0x0409. The answer is 14 bytes: two of header, then six UTF-16
    // characters, "TS0007".
    control(5, {0x80, 6, 3, 3, 9, 4, 255, 0},
            {14, 3, 'T', 0, 'S', 0, '0', 0, '0', 0, '0', 0, '7', 0});
    // The explicit length is needed because the literal contains zero bytes, at which the string
    // would otherwise end.
    bulk(2, 0x81, std::string("\x00\x01\x00\x00", 4), TransferType::kInterrupt);
    const std::string question = std::string(9, '\x05') + "\x01REQ,STA,VRS,\x1C\x03";
    bulk(5, 0x01, question);
    bulk(2, 0x81, std::string("\x00\x02\x00\x00", 4), TransferType::kInterrupt);
    bulk(5, 0x82, "VRSE3.01,");

    const fs::path folder = fs::temp_directory_path() / "tessivon-bus-capture";
    fs::remove_all(folder);
    fs::create_directories(folder);
    platform::portable::StdFileSystem files(false);
    auto file = files.CreateNew(W((folder / "bus.pcap").string()));
    ASSERT_TRUE(file.Ok());
    platform::recording::CaptureWriter writer(std::move(file).Value(),
                                              UsbLinkType::kLinuxUsbmonMapped);
    ASSERT_TRUE(writer.Start().Ok());
    for (const UsbEvent& event : events) ASSERT_TRUE(writer.Write(event).Ok());
    // Closed before the file is read back, so that the bytes read are the finished capture.
    ASSERT_TRUE(writer.Close().Ok());
    std::ifstream in(folder / "bus.pcap", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(folder);

    tessivon::Result<Exchange> exchange = ExchangeOfBytes(bytes);
    ASSERT_TRUE(exchange.Ok()) << exchange.GetError().Message();
    EXPECT_FALSE(exchange.Value().fromUpdater);
    EXPECT_EQ(exchange.Value().printer.productId, u"0031");
    EXPECT_EQ(exchange.Value().printer.serial, u"TS0007");
    EXPECT_EQ(exchange.Value().printer.installedName, u"Card Printer 1");
    // Only the question and its answer count. The control transfers that identified the devices
    // are no steps either.
    ASSERT_EQ(exchange.Value().steps.size(), 2u) << "the mouse's reports are no steps";

    ReplayMachine replay(std::move(exchange).Value());
    const std::optional<platform::AttachedPrinter> printer = replay.printers.Survey().available;
    ASSERT_TRUE(printer);
    tessivon::Status opened;
    // Declared after `replay`, the port is destroyed before it, as it must be because it closes
    // through its machine.
    auto port = replay.printers.Open(*printer, opened);
    ASSERT_TRUE(port);
    std::uint32_t done = 0;
    EXPECT_TRUE(
        port->Write(question.data(), static_cast<std::uint32_t>(question.size()), done).Ok());
    EXPECT_EQ(done, question.size());
    // Smaller than the 9-byte answer on purpose: the reads give 4, 4 and 1 bytes, and the loop
    // ends with the call that fails.
    char answer[4];
    std::string got;
    // The answer comes in pieces as small as the reads ask for.
    while (port->Read(answer, sizeof answer, done).Ok()) got.append(answer, done);
    EXPECT_EQ(got, "VRSE3.01,");
    // The three partial reads all served the recording's one read, so the fourth call is named
    // "read 2". This also shows that the loop ended at the recording's end and not at an earlier
    // mismatch.
    EXPECT_EQ(replay.printers.Difference(), "read 2 comes after the end of the recording");
}

}  // namespace
