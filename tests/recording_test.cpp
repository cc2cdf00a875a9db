// --record and --simulate=RECORDING: a run against a simulated printer is
// recorded through the recording directory, then replayed from the capture
// alone; the replay must put the same bytes on the wire and write the same
// history, in both layouts a recording is written in (Linux's usbmon, the
// Windows program's USBPcap). A request that leaves the recording stops
// the replay naming the byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/printer_commands.h"
#include "platform/recording/capture_file.h"
#include "platform/recording/recorded_exchange.h"
#include "platform/recording/recording_directory.h"
#include "platform/recording/replay_directory.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/program_fixture.h"
#include "update/history.h"

namespace {

using namespace testing_support;
using platform::recording::Capture;
using platform::recording::CaptureRecorder;
using platform::recording::Exchange;
using platform::recording::ReplayMachine;
using platform::recording::UsbLinkType;
using platform::sim::PrinterFault;
using platform::sim::SimPrinter;

const std::string kName = "Card Printer 1";
const std::string kFirmware = std::string("\x00\x7F\x80\xFF", 4) + std::string(3000, '\xC3');

// What one run showed: its exit code, what the terminal was told, what the
// printer took and the history it left.
struct RunResult {
    int exitCode = -1;
    std::string said;
    std::string wire;
    std::vector<HistoryEntry> history;
};

class RecordingTest : public ProgramTest {
protected:
    RecordingTest() {
        WriteFirmware("fw.bin", kFirmware);
        services.printers = &simPrinters;
    }
    void SetUp() override {
        if (!platform::recording::CanReadCaptures()) GTEST_SKIP() << "this build reads no captures";
    }

    UpdateRequest Request(bool verify = false) const {
        UpdateRequest request;
        request.printerName = W(kName);
        request.firmwareFile = W("fw.bin");
        request.offer = "E2.10";
        request.yes = true;
        request.verify = verify;
        return request;
    }

    // The capture a run against the simulated printer left in `path`.
    RunResult Record(const fs::path& path, UsbLinkType type, bool keepPayload,
                     const std::function<int(FakeTerminal&)>& run, SimPrinter& printer) {
        auto file = realFiles.CreateNew(W(path.string()));
        EXPECT_TRUE(file.Ok());
        CaptureRecorder recorder(std::move(file).Value(), type, clock, keepPayload);
        EXPECT_TRUE(recorder.Start().Ok());
        platform::IPrinterDirectory* inner = services.printers;
        platform::recording::RecordingPrinterDirectory recording(*inner, recorder);
        services.printers = &recording;
        RunResult result = Run(run);
        services.printers = inner;
        EXPECT_TRUE(recorder.Finish().Ok());
        result.wire = printer.Received();
        return result;
    }

    RunResult Run(const std::function<int(FakeTerminal&)>& run) {
        FakeTerminal terminal;
        RunResult result;
        result.exitCode = run(terminal);
        result.said = terminal.out + terminal.err;
        result.history = HistoryFile(files, system).Read();
        return result;
    }

    static Exchange ExchangeOf(const fs::path& path) {
        const std::optional<std::string> bytes = ReadFile(path);
        EXPECT_TRUE(bytes && platform::recording::LooksLikeCapture(*bytes));
        tessivon::Result<Capture> capture = platform::recording::ReadCapture(bytes.value_or(""));
        EXPECT_TRUE(capture.Ok()) << capture.GetError().Message();
        if (!capture) return Exchange();
        tessivon::Result<Exchange> exchange = ExchangeOfCapture(capture.Value());
        EXPECT_TRUE(exchange.Ok()) << exchange.GetError().Message();
        return exchange ? exchange.Value() : Exchange();
    }

    // The same run against the replayed capture, from a fresh history.
    RunResult Replay(ReplayMachine& replay, const std::function<int(FakeTerminal&)>& run) {
        fs::remove(DataFolder() / "history.jsonl");
        services.printers = &replay.printers;
        services.clock = &replay.clock;
        RunResult result = Run(run);
        const std::vector<std::uint8_t> written = replay.printers.Written();
        result.wire.assign(written.begin(), written.end());
        return result;
    }

    fs::path CapturePath(const std::string& name) const { return WorkFolder() / name; }
};

// Everything of a history line but its wall-clock time.
void ExpectSameHistory(const std::vector<HistoryEntry>& recorded,
                       std::vector<HistoryEntry> replayed) {
    ASSERT_EQ(recorded.size(), replayed.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        replayed[i].time = recorded[i].time;
        EXPECT_TRUE(recorded[i] == replayed[i])
            << "line " << i << ": " << recorded[i].outcome << " / " << replayed[i].outcome << ", "
            << recorded[i].reason << " / " << replayed[i].reason << ", " << recorded[i].durationMs
            << " / " << replayed[i].durationMs;
    }
}

struct ReplayCase {
    const char* name;
    UsbLinkType type;
    bool keepPayload;
    PrinterFault fault;
    bool verify;
    bool listOnly;  // the version question alone (list)
    // Found the Windows way: the Windows back end's discovery over the
    // simulator's device list, pipes and registry.
    bool windowsDirectory = false;
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }

class RecordedRunTest : public RecordingTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(RecordedRunTest, ReplaysToTheSameWireHistoryAndOutcome) {
    const ReplayCase& c = GetParam();
    SimPrinter& printer = AddPrinter(kName, "SIM0001", "E1.05");
    if (c.windowsDirectory) UseWindowsDirectory();
    printer.Printer().fault = c.fault;
    printer.Printer().versionAfterUpgrade = "E2.10";
    if (c.fault == PrinterFault::kDisconnect) printer.Printer().disconnectAtFirmwareByte = 2000;
    const UpdateRequest request = Request(c.verify);
    const std::function<int(FakeTerminal&)> run = [&](FakeTerminal& terminal) {
        return c.listOnly ? ListPrinters(services, terminal, false)
                          : UpdatePrinter(services, terminal, request);
    };
    const fs::path path = CapturePath("run.pcap");
    const RunResult recorded = Record(path, c.type, c.keepPayload, run, printer);
    if (c.listOnly) {
        EXPECT_NE(recorded.said.find("E1.05"), std::string::npos) << recorded.said;
    } else {
        ASSERT_EQ(recorded.history.size(), 1u) << recorded.said;
    }

    ReplayMachine replay(ExchangeOf(path));
    const RunResult replayed = Replay(replay, run);
    EXPECT_EQ(replay.printers.Difference(), "");
    EXPECT_EQ(replay.printers.StepsLeft(), 0u);
    EXPECT_EQ(replayed.exitCode, recorded.exitCode) << replayed.said;
    EXPECT_EQ(replayed.said, recorded.said);
    EXPECT_TRUE(replayed.wire == recorded.wire)
        << "the wire differs: " << replayed.wire.size() << " bytes replayed, "
        << recorded.wire.size() << " recorded";
    ExpectSameHistory(recorded.history, replayed.history);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RecordedRunTest,
    ::testing::Values(ReplayCase{"VersionQuestion", UsbLinkType::kLinuxUsbmonMapped, false,
                                 PrinterFault::kNone, false, true},
                      ReplayCase{"UpdateWithDigest", UsbLinkType::kLinuxUsbmonMapped, false,
                                 PrinterFault::kNone, true, false},
                      ReplayCase{"UpdateWithPayload", UsbLinkType::kLinuxUsbmonMapped, true,
                                 PrinterFault::kNone, false, false},
                      ReplayCase{"SilentPrinter", UsbLinkType::kLinuxUsbmonMapped, false,
                                 PrinterFault::kSilent, false, false},
                      ReplayCase{"PrinterBreaksOff", UsbLinkType::kLinuxUsbmonMapped, false,
                                 PrinterFault::kDisconnect, false, false},
                      ReplayCase{"WindowsUpdateWithDigest", UsbLinkType::kUsbPcap, false,
                                 PrinterFault::kNone, true, false},
                      ReplayCase{"WindowsPrinterBreaksOff", UsbLinkType::kUsbPcap, true,
                                 PrinterFault::kDisconnect, false, false}),
    [](const ::testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.name); });

// Firmware that differs from the recorded one: with its bytes kept, the
// replay names the write and the byte; kept as a digest, it names both
// digests. No "UPG" goes out either way.
TEST_F(RecordingTest, OtherFirmwareStopsTheReplayAtTheFirstDifference) {
    SimPrinter& printer = AddPrinter(kName, "SIM0001", "E1.05");
    const UpdateRequest request = Request();
    const auto run = [&](FakeTerminal& terminal) {
        return UpdatePrinter(services, terminal, request);
    };
    Record(CapturePath("payload.pcap"), UsbLinkType::kLinuxUsbmonMapped, true, run, printer);
    Record(CapturePath("digest.pcap"), UsbLinkType::kLinuxUsbmonMapped, false, run, printer);
    std::string other = kFirmware;
    other[1500] = '\x41';  // the byte sum changes too
    WriteFirmware("fw.bin", other);

    ReplayMachine withBytes(ExchangeOf(CapturePath("payload.pcap")));
    const RunResult first = Replay(withBytes, run);
    EXPECT_EQ(first.exitCode, kExitFailed);
    // 1500 bytes of firmware: the second piece of 1024, its byte 476.
    const std::string difference = withBytes.printers.Difference();
    EXPECT_EQ(difference.rfind("write 4 (record ", 0), 0u) << difference;
    EXPECT_NE(difference.find(") differs at byte 476: recorded c3, sent 41; recorded from byte "
                              "468: c3 c3 c3 c3 c3 c3 c3 c3 c3 c3"),
              std::string::npos)
        << difference;
    EXPECT_EQ(first.wire.find("UPG"), std::string::npos);

    ReplayMachine withDigest(ExchangeOf(CapturePath("digest.pcap")));
    const RunResult second = Replay(withDigest, run);
    EXPECT_EQ(second.exitCode, kExitFailed);
    EXPECT_NE(withDigest.printers.Difference().find("the firmware sent (3005 bytes, SHA-256 "),
              std::string::npos)
        << withDigest.printers.Difference();
    EXPECT_EQ(second.wire.find("UPG"), std::string::npos);
}

// A request of another kind or length than the recording's, and one past
// its end: each stops the replay, and every later call fails the same way.
TEST_F(RecordingTest, RequestsThatLeaveTheRecordingStopIt) {
    using platform::recording::Step;
    using platform::recording::StepKind;
    Exchange exchange;
    exchange.fromUpdater = false;
    exchange.printer.installedName = u"Card Printer 1";
    Step write;
    write.kind = StepKind::kWrite;
    write.bytes = {0x05, 0x05, 0x01, 0x52};
    write.length = write.done = 4;
    write.record = 7;
    Step read;
    read.kind = StepKind::kRead;
    read.bytes = {'V', 'R', 'S'};
    read.record = 9;
    exchange.steps = {write, read};

    ReplayMachine replay(exchange);
    tessivon::Status opened;
    const auto printer = replay.printers.Survey().available;
    ASSERT_TRUE(printer);
    std::unique_ptr<platform::IPrinterPort> port = replay.printers.Open(*printer, opened);
    ASSERT_TRUE(opened.Ok());
    std::uint32_t done = 0;
    const std::uint8_t sent[] = {0x05, 0x05, 0x01, 0x51, 0x00};
    EXPECT_TRUE(port->Write(sent, 3, done).Ok() == false);
    EXPECT_EQ(replay.printers.Difference(),
              "write 1 (record 7 of the recording) differs at byte 3: recorded 4 bytes, sent 3; "
              "recorded 05 05 01 52; sent 05 05 01");

    ReplayMachine second(exchange);
    port = second.printers.Open(*printer, opened);
    EXPECT_FALSE(port->Write(sent, 4, done).Ok());
    EXPECT_EQ(second.printers.Difference(),
              "write 1 (record 7 of the recording) differs at byte 3: recorded 52, sent 51; "
              "recorded 05 05 01 52; sent 05 05 01 51");
    std::uint8_t buffer[8];
    const tessivon::Status after = port->Read(buffer, sizeof buffer, done);
    EXPECT_EQ(after.GetError().Message(),
              "the replay left the recording: " + second.printers.Difference());

    ReplayMachine third(exchange);
    port = third.printers.Open(*printer, opened);
    EXPECT_FALSE(port->Read(buffer, sizeof buffer, done).Ok());
    EXPECT_EQ(third.printers.Difference(),
              "read 1 comes where the recording has a write (record 7 of the recording)");
    port.reset();  // the port closes through its machine: before the machines go
}

// A recording is created new: never over a file, never through a link, not
// even one that leads nowhere.
TEST_F(RecordingTest, ARecordingIsNeverWrittenOverAFileOrThroughALink) {
    const fs::path existing = CapturePath("there.pcap");
    WriteFile(existing, "keep");
    const fs::path link = CapturePath("link.pcap");
    fs::create_symlink(CapturePath("nowhere.pcap"), link);
    for (const fs::path& path : {existing, link}) {
        auto created = realFiles.CreateNew(W(path.string()));
        ASSERT_FALSE(created.Ok()) << path;
        EXPECT_EQ(created.GetError().Kind(), tessivon::ErrorKind::kRefused);
    }
    EXPECT_EQ(ReadFile(existing), "keep");
    EXPECT_FALSE(fs::exists(CapturePath("nowhere.pcap")));
    EXPECT_EQ(
        realFiles.CreateNew(W((CapturePath("missing") / "a.pcap").string())).GetError().Kind(),
        tessivon::ErrorKind::kGone);
}

}  // namespace
