// The administrator's commands on the simulated platform: finding and
// opening the printer, the same refusals and checks as the dialog's
// "Update", the question, verification after the restart, and the history
// that both the commands and the dialog write.
#include "app/printer_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/update_dialog.h"
#include "platform/portable/stop_coordinator.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/frames.h"
#include "tests/support/program_fixture.h"
#include "update/history.h"
#include "update/history_recorder.h"
#include "update/reason_codes.h"

namespace {

using namespace testing_support;
using platform::sim::PrinterFault;
using platform::sim::SimPrinter;

// The clock of the program with one twist: the printer leaves the bus
// during the restart wait (it never comes back).
class UnplugOnRestartClock : public platform::IClock {
public:
    UnplugOnRestartClock(platform::sim::VirtualClock& inner, SimPrinter& printer)
        : m_inner(inner), m_printer(printer) {}
    void Sleep(std::uint32_t milliseconds) override {
        if (milliseconds == 20000) m_printer.Unplug();
        m_inner.Sleep(milliseconds);
    }
    std::uint64_t NowMs() const override { return m_inner.NowMs(); }

private:
    platform::sim::VirtualClock& m_inner;
    SimPrinter& m_printer;
};

const std::string kName = "Card Printer 1";
const std::string kFirmware = std::string("\x00\x7F\x80\xFF", 4) + std::string(3000, '\xC3');

class PrinterCommandsTest : public ProgramTest {
public:
    // For the case tables.
    void ReplaceFirmware(const std::string& bytes) { WriteFirmware("fw.bin", bytes); }
    FakeTerminal terminal;

protected:
    PrinterCommandsTest() { services.printers = &simPrinters; }

    UpdateRequest Request(const std::string& offer = "E2.10") const {
        UpdateRequest request;
        request.printerName = W(kName);
        request.firmwareFile = W("fw.bin");
        request.offer = offer;
        request.yes = true;
        return request;
    }
    int Update(const UpdateRequest& request) { return UpdatePrinter(services, terminal, request); }
    std::vector<HistoryEntry> History() { return HistoryFile(files, system).Read(); }
    static bool SentFirmware(const SimPrinter& printer) {
        return printer.Received().find("REQ,FRM") != std::string::npos;
    }
};

struct UpdateCase {
    const char* name;
    std::function<void(PrinterCommandsTest&, SimPrinter&, UpdateRequest&)> arrange;
    int exitCode;
    const char* outcome;  // nullptr: nothing recorded
    const char* said;     // part of what the terminal was told
    bool upgraded;
    const char* reasonCode;  // of the document (and of the history line, when there is one)
};

void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

class UpdateCaseTest : public PrinterCommandsTest,
                       public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateCaseTest, ExitCodeOutcomeAndWire) {
    const UpdateCase& c = GetParam();
    SimPrinter& printer = AddPrinter(kName, "SIM0001", "E1.05");
    AddPrinter("Card Printer 2", "SIM0002", "E1.05");
    WriteFirmware("fw.bin", kFirmware);
    UpdateRequest request = Request();
    if (c.arrange) c.arrange(*this, printer, request);

    EXPECT_EQ(Update(request), c.exitCode) << terminal.err;
    EXPECT_NE((terminal.out + terminal.err).find(c.said), std::string::npos)
        << terminal.out << terminal.err;
    EXPECT_EQ(printer.UpgradeOrdered(), c.upgraded);
    if (c.exitCode == kExitUsage) {
        EXPECT_EQ(printer.Received(), "") << "the printer was asked";
    }
    const std::vector<HistoryEntry> history = History();
    const std::vector<platform::SystemLogEntry> logged = systemLog.Entries();
    if (c.outcome == nullptr) {
        EXPECT_TRUE(history.empty());
        EXPECT_TRUE(logged.empty()) << "what is not an attempt is not logged either";
        return;
    }
    ASSERT_EQ(history.size(), 1u);
    // The system's log has the attempt once, as the history line tells it.
    ASSERT_EQ(logged.size(), 1u);
    ASSERT_NE(logged[0].event, nullptr);
    EXPECT_EQ(logged[0].event->outcome, std::string(c.outcome));
    EXPECT_EQ(logged[0].fields, SystemLogEntryOf(history[0])->fields);
    EXPECT_EQ(history[0].outcome, c.outcome);
    EXPECT_EQ(history[0].reasonCode, c.reasonCode);
    EXPECT_EQ(history[0].printerName, kName);
    EXPECT_EQ(history[0].serial, "SIM0001");
    EXPECT_EQ(history[0].versionOffered, request.offer);
    EXPECT_EQ(history[0].outcome == kOutcomeUpdated, history[0].reason.empty());
    if (c.outcome == std::string(kOutcomeRefused) || c.outcome == std::string(kOutcomeCancelled)) {
        EXPECT_FALSE(SentFirmware(printer)) << "nothing is sent before the checks pass";
        EXPECT_EQ(history[0].bytesSent, 0u);
    }
}

const UpdateCase kUpdateCases[] = {
        UpdateCase{"Found", nullptr, kExitUpdated, kOutcomeUpdated, "Updated", true, "updated"},
        UpdateCase{"Busy", [](auto&, SimPrinter& p, auto&) { p.Config().heldExclusively = true; },
                   kExitNoPrinter, nullptr, "cannot be opened: busy", false, "printer-busy"},
        UpdateCase{"Denied", [](auto&, SimPrinter& p, auto&) { p.Config().accessDenied = true; },
                   // The fix is the back end's: the simulator names no udev rule.
                   kExitNoPrinter, nullptr,
                   "cannot be opened: permission denied: this user may not open it. Ask an "
                   "administrator to give you access to the printer",
                   false, "permission-denied"},
        UpdateCase{"NotFound",
                   [](auto&, auto&, UpdateRequest& r) { r.printerName = W("Card Printer 9"); },
                   kExitNoPrinter, nullptr,
                   "no printer installed as \"Card Printer 9\" is attached; attached: \"Card "
                   "Printer 1\", \"Card Printer 2\"",
                   false, "printer-not-found"},
        // Said once, with no echo of "cannot be opened".
        UpdateCase{"OpenFails", [](auto&, SimPrinter& p, auto&) { p.Config().openFails = true; },
                   kExitNoPrinter, nullptr,
                   "\"Card Printer 1\" cannot be opened: the system gave no reason", false, "printer-unopenable"},
        UpdateCase{"WrongFamily", [](auto&, auto&, UpdateRequest& r) { r.offer = "A2.00"; },
                   kExitFailed, kOutcomeRefused, "wrong firmware", false, "wrong-family"},
        // The dialog compares the printer's version upper-cased, the offer
        // as written.
        UpdateCase{"LowerCaseOffer", [](auto&, auto&, UpdateRequest& r) { r.offer = "e2.10"; },
                   kExitFailed, kOutcomeRefused, "wrong firmware", false, "wrong-family"},
        UpdateCase{"SilentPrinter",
                   [](auto&, SimPrinter& p, auto&) { p.Printer().fault = PrinterFault::kSilent; },
                   kExitFailed, kOutcomeRefused, "did not report its firmware version", false, "version-unreported"},
        UpdateCase{"EmptyFile", [](PrinterCommandsTest& t, auto&, auto&) { t.ReplaceFirmware(""); },
                   kExitFailed, kOutcomeRefused, "is empty", false, "firmware-empty"},
        // The file is looked at before any printer: with the system's
        // reason, and not hidden behind a printer that does not open.
        UpdateCase{"MissingFile",
                   [](auto&, auto&, UpdateRequest& r) { r.firmwareFile = W("none.bin"); },
                   kExitFailed, nullptr,
                   "cannot open the firmware file \"none.bin\": No such file or directory; the "
                   "printer was not contacted",
                   false, "firmware-unreadable"},
        UpdateCase{"MissingFileAndABusyPrinter",
                   [](auto&, SimPrinter& p, UpdateRequest& r) {
                       r.firmwareFile = W("none.bin");
                       p.Config().heldExclusively = true;
                   },
                   kExitFailed, nullptr, "cannot open the firmware file \"none.bin\"", false, "firmware-unreadable"},
        UpdateCase{
            "WrongChecksum",
            [](auto&, SimPrinter& p, auto&) { p.Printer().fault = PrinterFault::kWrongChecksum; },
            kExitFailed, kOutcomeFailed,
            "the printer reported the checksum 585511, but the firmware's byte sum is 585510",
            false, "not-confirmed"},
        UpdateCase{
            "Disconnect",
            [](auto&, SimPrinter& p, auto&) { p.Printer().fault = PrinterFault::kDisconnect; },
            kExitFailed, kOutcomeFailed,
            "bytes: sending the firmware: writing to the printer: the printer is gone; the "
            "upgrade command was not sent\n"
            "tessivon-updater: the printer was not changed: it still runs firmware E1.05",
            false, "transfer-broke-off"},
        // Versions in the family's order: an older one and the same one
        // only when allowed (E1.05 is E1.5).
        UpdateCase{"OlderOffer", [](auto&, auto&, UpdateRequest& r) { r.offer = "E1.4.9"; },
                   kExitFailed, kOutcomeRefused,
                   "firmware E1.4.9 is older than the printer's E1.05; pass --allow-older", false,
                   "older-version"},
        UpdateCase{"OlderAllowed",
                   [](auto&, auto&, UpdateRequest& r) {
                       r.offer = "E1.4.9";
                       r.allowOlder = true;
                   },
                   kExitUpdated, kOutcomeUpdated, "Updated", true, "updated"},
        UpdateCase{"SameOffer", [](auto&, auto&, UpdateRequest& r) { r.offer = "E1.5"; },
                   kExitFailed, kOutcomeRefused,
                   "firmware E1.5 is the version the printer runs (E1.05); pass "
                   "--allow-reinstall",
                   false, "same-version"},
        UpdateCase{"SameAllowed",
                   [](auto&, auto&, UpdateRequest& r) {
                       r.offer = "E1.5";
                       r.allowReinstall = true;
                   },
                   kExitUpdated, kOutcomeUpdated, "Updated", true, "updated"},
        // E1.10 is newer than E1.05 only as numbers, not as text.
        UpdateCase{"NewerByNumbers", [](auto&, auto&, UpdateRequest& r) { r.offer = "E1.10"; },
                   kExitUpdated, kOutcomeUpdated, "Updated", true, "updated"},
        // Nobody could answer the question: refused before any printer is
        // asked anything.
        UpdateCase{"InputIsNoTerminal",
                   [](PrinterCommandsTest& t, auto&, UpdateRequest& r) {
                       r.yes = false;
                       t.terminal.inputTerminal = false;
                       t.terminal.answer = true;
                   },
                   kExitUsage, nullptr, "pass --yes", false, "not-interactive"},
        UpdateCase{"RefusedAtTheQuestion",
                   [](PrinterCommandsTest& t, auto&, UpdateRequest& r) {
                       r.yes = false;
                       t.terminal.answer = false;
                   },
                   kExitFailed, kOutcomeCancelled, "cancelled", false, "declined"}};

// Every value of a document that is not known is null, never "".
void ExpectNoEmptyText(const nlohmann::json& value, const std::string& where) {
    if (value.is_string()) {
        EXPECT_NE(value, "") << where;
    }
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) ExpectNoEmptyText(member, key);
    }
}

bool IsReasonCode(const std::string& code) {
    for (const ReasonCode& known : kReasonCodes) {
        if (code == known.code) return true;
    }
    return false;
}

// The same runs as a script sees them: one document, its code from the one
// list, the outcome and exit code as the history and the process tell them.
TEST_P(UpdateCaseTest, DocumentGivesTheReasonAsACode) {
    const UpdateCase& c = GetParam();
    SimPrinter& printer = AddPrinter(kName, "SIM0001", "E1.05");
    AddPrinter("Card Printer 2", "SIM0002", "E1.05");
    WriteFirmware("fw.bin", kFirmware);
    UpdateRequest request = Request();
    if (c.arrange) c.arrange(*this, printer, request);
    request.json = true;

    EXPECT_EQ(Update(request), c.exitCode) << terminal.err;
    const nlohmann::json document = nlohmann::json::parse(terminal.out);
    EXPECT_EQ(document["format"], 1);
    EXPECT_EQ(document["reason_code"], c.reasonCode);
    EXPECT_TRUE(IsReasonCode(document["reason_code"])) << document["reason_code"];
    // The finer cause sits beside the documented code, only where it has one.
    if (document["reason_code"] == "not-confirmed") {
        EXPECT_EQ(document["cause_code"], "checksum-mismatch");
    } else {
        EXPECT_TRUE(document["cause_code"].is_null()) << document["cause_code"];
    }
    EXPECT_EQ(document["exit_code"], c.exitCode);
    if (c.outcome != nullptr) {
        EXPECT_EQ(document["outcome"], c.outcome);
    }
    const std::string outcome = document["outcome"];
    EXPECT_EQ(outcome.find(' '), std::string::npos) << outcome;
    EXPECT_EQ(document["reason"].is_null(), c.exitCode == kExitUpdated) << document["reason"];
    ExpectNoEmptyText(document, "document");
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateCaseTest, ::testing::ValuesIn(kUpdateCases),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                             return info.param.name;
                         });

TEST_F(PrinterCommandsTest, AsksOnceWithoutYesAndNeverWithIt) {
    AddPrinter(kName, "SIM0001");
    WriteFirmware("fw.bin", kFirmware);
    UpdateRequest request = Request();
    EXPECT_EQ(Update(request), kExitUpdated);
    EXPECT_TRUE(terminal.questions.empty());

    request.yes = false;
    terminal.answer = true;
    EXPECT_EQ(Update(request), kExitUpdated);
    ASSERT_EQ(terminal.questions.size(), 1u);
    EXPECT_NE(terminal.questions[0].find("E1.05 to E2.10"), std::string::npos);
}

TEST_F(PrinterCommandsTest, UpdateRecordsTheFileAndTheTransfer) {
    AddPrinter(kName, "SIM0001");
    WriteFirmware("fw.bin", kFirmware);
    ASSERT_EQ(Update(Request()), kExitUpdated);
    const std::vector<HistoryEntry> history = History();
    ASSERT_EQ(history.size(), 1u);
    std::int32_t sum = 0;
    for (unsigned char byte : kFirmware) sum = static_cast<std::int32_t>(sum + byte);
    EXPECT_EQ(history[0].firmwareFile, "fw.bin");
    EXPECT_EQ(history[0].firmwareSize, kFirmware.size());
    EXPECT_EQ(history[0].bytesSent, kFirmware.size());
    EXPECT_EQ(history[0].byteSum, sum);
    EXPECT_EQ(history[0].versionBefore, "E1.05");
    EXPECT_FALSE(history[0].verifiedVersion) << "not asked to verify";
    // The 20 s restart wait is part of the attempt.
    EXPECT_GE(history[0].durationMs, 20000u);
}

std::int32_t SumOf(const std::string& bytes) {
    std::uint32_t sum = 0;
    for (unsigned char byte : bytes) sum += byte;
    return static_cast<std::int32_t>(sum);
}

// The firmware changes after it was summed: while it is sent (the file
// layer's hook runs as the transfer rewinds it) or while the user is asked.
// The printer is made to confirm whatever it got, so only the updater's own
// checks stand between the change and "UPG".
struct ChangeCase {
    const char* name;
    std::function<void(PrinterCommandsTest&, UpdateRequest&,
                       platform::sim::FaultyFileSystem::Faults&)>
        arrange;
    bool sentBeforeRefusal;
};

class FirmwareChangeTest : public PrinterCommandsTest,
                           public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(FirmwareChangeTest, ChangedFileIsNeverUpgraded) {
    SimPrinter& printer = AddPrinter(kName, "SIM0001", "E1.05");
    WriteFirmware("fw.bin", kFirmware);
    printer.Printer().rawChecksumAnswer = "CHK" + std::to_string(SumOf(kFirmware)) + ",";
    UpdateRequest request = Request();
    platform::sim::FaultyFileSystem::Faults faults;
    GetParam().arrange(*this, request, faults);
    files.SetFaults(u"fw.bin", faults);

    EXPECT_EQ(Update(request), kExitFailed) << terminal.out;
    EXPECT_EQ(printer.Received().find("UPG"), std::string::npos);
    EXPECT_FALSE(printer.UpgradeOrdered());
    EXPECT_NE(terminal.err.find("changed after it was summed"), std::string::npos) << terminal.err;
    const std::vector<HistoryEntry> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].outcome, GetParam().sentBeforeRefusal ? kOutcomeFailed : kOutcomeRefused);
    EXPECT_EQ(history[0].firmwareSize, kFirmware.size());
    EXPECT_EQ(history[0].byteSum, SumOf(kFirmware));
    EXPECT_EQ(SentFirmware(printer), GetParam().sentBeforeRefusal);
    if (GetParam().sentBeforeRefusal) {
        // The length announced and sent is the length summed, not the file's now.
        EXPECT_NE(printer.Received().find(Frame::FirmwareHeader(kFirmware.size())),
                  std::string::npos);
        EXPECT_EQ(printer.FirmwareBytesReceived(), kFirmware.size());
    }
}

void AppendToFirmware(const std::string& bytes) {
    std::ofstream("fw.bin", std::ios::binary | std::ios::app) << bytes;
}

// Same length, same byte sum, other content: two bytes swapped, written at
// a later time.
void SwapTwoBytesOfFirmware() {
    std::string bytes = kFirmware;
    std::swap(bytes[0], bytes[3]);
    const fs::file_time_type before = fs::last_write_time("fw.bin");
    std::fstream("fw.bin", std::ios::binary | std::ios::in | std::ios::out) << bytes;
    fs::last_write_time("fw.bin", before + std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareChangeTest,
    ::testing::Values(
        // 16 MiB of 0xFF and one 0x01 add 2^32: the sum stays, the length not.
        ChangeCase{"GrownKeepingTheSum",
                   [](auto&, auto&, auto& f) {
                       f.onRewind = [] {
                           AppendToFirmware(std::string(16 << 20, '\xFF') + '\x01');
                       };
                   },
                   true},
        ChangeCase{"RewrittenKeepingLengthAndSum",
                   [](auto&, auto&, auto& f) { f.onRewind = SwapTwoBytesOfFirmware; }, true},
        // Other bytes behind the same length and times: only the sum taken
        // again as the bytes go out tells.
        ChangeCase{"OtherBytesBehindTheSameStamp",
                   [](auto&, auto&, auto& f) { f.byteDiffersAfterRewind = 1000; }, true},
        ChangeCase{"GrownWhileTheUserIsAsked",
                   [](PrinterCommandsTest& t, UpdateRequest& r, auto&) {
                       r.yes = false;
                       t.terminal.answer = true;
                       t.terminal.whileAsked = [] { AppendToFirmware("more"); };
                   },
                   false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST_F(PrinterCommandsTest, FileSwappedWhileTheUserIsAskedIsNotTheOneSent) {
    SimPrinter& printer = AddPrinter(kName, "SIM0001", "E1.05");
    WriteFirmware("fw.bin", kFirmware);
    UpdateRequest request = Request();
    request.yes = false;
    terminal.answer = true;
    // Another file put in its place under the same name: the new file is
    // never read. Where the system can take the name away from the open
    // file (not on Windows), that changes the open file's change time, as
    // any rewrite does, so nothing is sent at all: an update made while the
    // firmware is being replaced is refused, not guessed at.
    bool replaced = false;
    terminal.whileAsked = [&replaced] {
        std::ofstream("other.bin", std::ios::binary) << std::string(7000, 'x');
        std::error_code error;  // Windows refuses it while the file is open
        fs::rename("other.bin", "fw.bin", error);
        replaced = !error;
    };
    const int exitCode = Update(request);
    EXPECT_NE(terminal.out.find("(" + std::to_string(kFirmware.size()) + " bytes)"),
              std::string::npos);
    EXPECT_EQ(printer.Received().find(std::string(7000, 'x')), std::string::npos);
    if (replaced) {
        EXPECT_EQ(exitCode, kExitFailed) << terminal.err;
        EXPECT_NE(terminal.err.find("changed after it was summed"), std::string::npos);
        EXPECT_FALSE(printer.UpgradeOrdered());
    } else {
        EXPECT_EQ(exitCode, kExitUpdated) << terminal.err;
        EXPECT_NE(printer.Received().find(Frame::Firmware(kFirmware)), std::string::npos);
        EXPECT_TRUE(printer.UpgradeOrdered());
    }
}

// A printer without a queue has only its serial; a name that is a queue
// still wins over a serial that happens to be spelt the same.
TEST_F(PrinterCommandsTest, PrinterIsChosenByInstalledNameOrElseBySerial) {
    SimPrinter& unqueued = AddPrinter("", "SIM0007");
    SimPrinter& namedLikeASerial = AddPrinter("SIM0009", "SIM0008");
    SimPrinter& other = AddPrinter("Other", "SIM0009");
    WriteFirmware("fw.bin", kFirmware);
    UpdateRequest request = Request();

    request.printerName = W("SIM0007");
    EXPECT_EQ(Update(request), kExitUpdated) << terminal.err;
    EXPECT_TRUE(unqueued.UpgradeOrdered());
    EXPECT_EQ(History().back().serial, "SIM0007");

    request.printerName = W("SIM0009");
    EXPECT_EQ(Update(request), kExitUpdated) << terminal.err;
    EXPECT_TRUE(namedLikeASerial.UpgradeOrdered()) << "the installed name comes first";
    EXPECT_FALSE(other.UpgradeOrdered());

    request.printerName = W("SIM0099");
    EXPECT_EQ(Update(request), kExitNoPrinter);
}

struct VerifyCase {
    const char* name;
    PrinterFault fault;
    const char* verifiedVersion;  // nullptr: none
    bool verified;
    int exitCode;
    const char* reasonCode;
};

class VerifyTest : public PrinterCommandsTest, public ::testing::WithParamInterface<VerifyCase> {};

// A verification asked for and not passed is a failure a script can see;
// the history still says the printer took the firmware.
TEST_P(VerifyTest, AFailedVerificationIsAFailureOfAnUpdatedPrinter) {
    SimPrinter& printer = AddPrinter(kName, "SIM0001");
    printer.Printer().versionAfterUpgrade = "E2.10";
    printer.Printer().fault = GetParam().fault;
    WriteFirmware("fw.bin", kFirmware);
    UpdateRequest request = Request();
    request.verify = true;
    request.json = true;

    EXPECT_EQ(Update(request), GetParam().exitCode) << terminal.err;
    const nlohmann::json document = nlohmann::json::parse(terminal.out);
    EXPECT_EQ(document["outcome"], "updated");
    EXPECT_EQ(document["verified"], GetParam().verified);
    EXPECT_EQ(document["reason_code"], GetParam().reasonCode);
    EXPECT_EQ(document["exit_code"], GetParam().exitCode);
    const std::vector<HistoryEntry> history = History();
    ASSERT_EQ(history.size(), 1u);
    if (GetParam().verifiedVersion == nullptr) {
        EXPECT_TRUE(document["verified_version"].is_null());
        EXPECT_FALSE(history[0].verifiedVersion);
    } else {
        EXPECT_EQ(document["verified_version"], GetParam().verifiedVersion);
        EXPECT_EQ(history[0].verifiedVersion, GetParam().verifiedVersion);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyTest,
                         ::testing::Values(VerifyCase{"Match", PrinterFault::kNone, "E2.10", true,
                                                      kExitUpdated, "updated"},
                                           VerifyCase{"UpgradeIgnored", PrinterFault::kUpgIgnored,
                                                      "E1.05", false, kExitFailed, "not-verified"}),
                         [](const ::testing::TestParamInfo<VerifyCase>& info) {
                             return info.param.name;
                         });

TEST_F(PrinterCommandsTest, PrinterThatDoesNotComeBackIsTriedFor60Seconds) {
    SimPrinter& printer = AddPrinter(kName, "SIM0001");
    WriteFirmware("fw.bin", kFirmware);
    UnplugOnRestartClock unplugging(clock, printer);
    services.clock = &unplugging;
    UpdateRequest request = Request();
    request.verify = true;

    EXPECT_EQ(Update(request), kExitFailed) << "a printer that does not come back is not verified";
    EXPECT_NE(terminal.err.find("not verified: the printer did not answer after its restart"),
              std::string::npos)
        << terminal.err;
    EXPECT_NE(terminal.out.find("did not answer within 60 s"), std::string::npos) << terminal.out;
    // After the 20 s restart wait: a try every 2 s until 60 s have passed.
    std::vector<std::uint32_t> expected{100, 500, 200, 20000};
    expected.insert(expected.end(), 30, 2000);
    EXPECT_EQ(Sleeps(), expected);
    ASSERT_EQ(History().size(), 1u);
    EXPECT_FALSE(History()[0].verifiedVersion);
}

TEST_F(PrinterCommandsTest, ListShowsEveryPrinterOfTheVendorWithItsState) {
    AddPrinter(kName, "SIM0001", "E1.05");
    AddPrinter("", "SIM0002", "A3.00").Config().heldExclusively = true;
    AddPrinter("Card Printer 3", "SIM0003", "Q1.00").Config().accessDenied = true;
    platform::sim::DeviceConfig mouse;
    mouse.vendorId = 0x046D;
    mouse.serial = u"M1";
    bus.AddDevice(mouse);

    EXPECT_EQ(ListPrinters(services, terminal, /*json=*/true), 0);
    const nlohmann::json printers = nlohmann::json::parse(terminal.out)["printers"];
    ASSERT_EQ(printers.size(), 3u) << "the mouse is not listed";
    EXPECT_EQ(printers[0]["name"], kName);
    EXPECT_EQ(printers[0]["state"], "ready");
    EXPECT_EQ(printers[0]["version"], "E1.05");
    EXPECT_TRUE(printers[1]["name"].is_null());
    EXPECT_EQ(printers[1]["state"], "busy");
    EXPECT_TRUE(printers[1]["version"].is_null()) << "only printers that open are asked";
    EXPECT_EQ(printers[2]["state"], "permission-denied");
    EXPECT_EQ(printers[2]["openable"], false);

    terminal.out.clear();
    EXPECT_EQ(ListPrinters(services, terminal, /*json=*/false), 0);
    EXPECT_NE(terminal.out.find("SIM0002  (none)"), std::string::npos) << terminal.out;
}

TEST_F(PrinterCommandsTest, HistoryJsonSkipsALineCutByACrash) {
    HistoryEntry entry;
    entry.time = "2026-03-01T08:00:00Z";
    entry.printerName = kName;
    entry.serial = "SIM0001";
    entry.versionBefore = "E1.05";
    entry.versionOffered = "E2.10";
    entry.outcome = kOutcomeUpdated;
    const std::string whole = HistoryLine(entry);
    WriteFile(DataFolder() / kHistoryFileName, whole + whole.substr(0, whole.size() / 2));

    EXPECT_EQ(ShowHistory(services, terminal, /*json=*/true), 0);
    const nlohmann::json entries = nlohmann::json::parse(terminal.out)["entries"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["time"], entry.time);
}

TEST_F(PrinterCommandsTest, HistoryShowsControlSequencesFromTheFileAsEscapes) {
    HistoryEntry entry;
    entry.time = "2026-03-01T08:00:00Z";
    entry.printerName = "Card\x1b]0;owned\x07";  // would set the window's title
    entry.serial = "S\x1b[2J";                   // would clear the screen
    entry.versionBefore = "E1.05";
    entry.versionOffered =
        "E2.10\xc2\x9b"
        "2J";  // the one-byte CSI of C1
    entry.outcome = kOutcomeFailed;
    entry.reason =
        "Dr\xc3\xbc"
        "cker\r\nforged line";
    WriteFile(DataFolder() / kHistoryFileName, HistoryLine(entry) + HistoryLine(entry));

    EXPECT_EQ(ShowHistory(services, terminal, /*json=*/false), 0);
    const std::string line =
        "2026-03-01T08:00:00Z  Card\\x1B]0;owned\\x07 (S\\x1B[2J)  E1.05 -> "
        "E2.10\\x9B2J  failed: Dr\xc3\xbc"
        "cker\\x0D\\x0Aforged line  [, 0/0 bytes, 0 s]\n";
    EXPECT_EQ(terminal.out, line + line);

    // The document, written entry by entry, is the one a whole dump makes.
    terminal.out.clear();
    EXPECT_EQ(ShowHistory(services, terminal, /*json=*/true), 0);
    const nlohmann::json document = nlohmann::json::parse(terminal.out);
    ASSERT_EQ(document["entries"].size(), 2u);
    EXPECT_EQ(document["entries"][1]["printer"], entry.printerName);
    EXPECT_EQ(document.dump(2) + "\n", terminal.out);
    fs::remove(DataFolder() / kHistoryFileName);
    terminal.out.clear();
    EXPECT_EQ(ShowHistory(services, terminal, /*json=*/true), 0);
    EXPECT_EQ(nlohmann::json::parse(terminal.out).dump(2) + "\n", terminal.out);
}

// A history this user may not read (on Linux: outside the data folder's
// group) is refused with the file, the system's reason and the fix; so is
// one that is there and cannot be read for another reason (no fix: rights
// would not help). Only a history that is not there reads as no update.
TEST_F(PrinterCommandsTest, HistoryThatCannotBeReadIsRefusedNotShownAsEmpty) {
    const WString historyPath = *system.commonAppData + u"\\Tessivon Updater\\history.jsonl";
    const std::string shown = (DataFolder() / kHistoryFileName).string();
    const std::string fix = " " + WideToUtf8(files.WriteRightsFix());
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string why;
    };
    platform::sim::FaultyFileSystem::Faults denied;
    denied.openFails = platform::ErrorKind::kDenied;
    platform::sim::FaultyFileSystem::Faults broken;
    broken.openFails = platform::ErrorKind::kFailed;
    platform::sim::FaultyFileSystem::Faults unreadable;
    unreadable.readFailsAfter = 0;
    const Case cases[] = {
        {"denied", [&] { files.SetFaults(historyPath, denied); }, "Permission denied." + fix},
        {"an error at the open", [&] { files.SetFaults(historyPath, broken); }, "failed."},
        {"a read error", [&] { files.SetFaults(historyPath, unreadable); },
         "injected read failure."},
#ifndef _WIN32
        // Wine makes no symbolic links; the Windows build has its own test
        // of links refused.
        {"a link in its place",
         [&] {
             fs::remove(DataFolder() / kHistoryFileName);
             WriteFile(WorkFolder() / "elsewhere.jsonl", "{}\n");
             fs::create_symlink(WorkFolder() / "elsewhere.jsonl", DataFolder() / kHistoryFileName);
         },
         "a link, which is not followed here."},
#endif
    };
    for (const Case& c : cases) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (json ? ", json" : ", lines"));
            terminal.out.clear();
            terminal.err.clear();
            fs::remove(DataFolder() / kHistoryFileName);
            EXPECT_EQ(ShowHistory(services, terminal, json), 0);
            if (!json) {
                EXPECT_EQ(terminal.out, "No update has been recorded.\n");
            }
            EXPECT_EQ(terminal.err, "");

            WriteFile(DataFolder() / kHistoryFileName, "{}\n");
            c.spoil();
            terminal.out.clear();
            EXPECT_EQ(ShowHistory(services, terminal, json), 1);
            EXPECT_EQ(terminal.out.find("No update has been recorded."), std::string::npos);
            EXPECT_EQ(terminal.err, "tessivon-updater: the update history cannot be read: " +
                                        shown + ": " + c.why + "\n");
            files.SetFaults(historyPath, {});
        }
    }
}

// A stop from outside around the end of `update`: the stop runs on its own
// thread, as in the program; the program's thread, reaching its next step
// after the stop has begun, is parked (here: ends with kParked).
class CommandStopTest : public PrinterCommandsTest {
protected:
    static constexpr int kParked = -7;
    static constexpr int kStopCode = 128 + 15;
    struct ProcessEnded {};

    CommandStopTest() : stops(Recording()) { services.stopControl = &stops; }

    platform::portable::StopCoordinator::Ending Recording() {
        platform::portable::StopCoordinator::Ending ending;
        ending.releaseDevices = [] {};
        ending.endProcess = [this](int exitCode) {
            endedWith = exitCode;
            throw ProcessEnded{};
        };
        ending.parkThread = [this] { system.EndProgram(kParked); };
        return ending;
    }
    // A stop from outside, on a thread of its own, ending the process.
    void StopNow() {
        std::thread([this] {
            try {
                stops.Stop(kStopCode);
            } catch (const ProcessEnded&) {
            }
        }).join();
    }
    std::optional<int> UpdateUntilParked() {
        try {
            return Update(Request());
        } catch (const platform::sim::ProgramEnded& ended) {
            return ended.exitCode;
        }
    }

    std::optional<int> endedWith;
    platform::portable::StopCoordinator stops;
};

TEST_F(CommandStopTest, AStopAfterTheCommandEndedFindsNothingToDo) {
    AddPrinter(kName, "SIM0001", "E1.05");
    WriteFirmware("fw.bin", kFirmware);
    EXPECT_EQ(UpdateUntilParked(), 0);
    ASSERT_EQ(History().size(), 1u);
    // What the stop action referred to is gone with the command: it must
    // not run (it did, on freed memory, when a signal met the exit).
    StopNow();
    EXPECT_EQ(endedWith, kStopCode);
    const std::vector<HistoryEntry> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].reason, "");
}

TEST_F(CommandStopTest, AStopInTheRestartWaitDoesNotWaitForALockedHistory) {
    SimPrinter& printer = AddPrinter(kName, "SIM0001", "E1.05");
    WriteFirmware("fw.bin", kFirmware);
    platform::sim::FaultyFileSystem::Faults locked;
    locked.appendsLocked = -1;  // held by another for ever
    files.SetFaults(*system.commonAppData + u"\\Tessivon Updater\\history.jsonl", locked);
    struct StopInRestartWait : platform::IClock {
        StopInRestartWait(platform::IClock& c, std::function<void()> s)
            : inner(c), stop(std::move(s)) {}
        platform::IClock& inner;
        std::function<void()> stop;
        void Sleep(std::uint32_t ms) override {
            inner.Sleep(ms);
            if (ms == 20000) stop();
        }
        std::uint64_t NowMs() const override { return inner.NowMs(); }
    } stopping(clock, [this] { StopNow(); });
    services.clock = &stopping;

    EXPECT_EQ(UpdateUntilParked(), kParked) << "the command must not go on after a stop";
    EXPECT_EQ(endedWith, kStopCode);
    EXPECT_TRUE(printer.UpgradeOrdered());
    EXPECT_EQ(Sleeps().back(), 20000u) << "the stop waited for the history";
    EXPECT_NE(terminal.err.find("cannot write the update history"), std::string::npos)
        << terminal.err;
    files.SetFaults(*system.commonAppData + u"\\Tessivon Updater\\history.jsonl", {});
    EXPECT_TRUE(History().empty());
}

// A stop at a chosen wait of the command: before the attempt (the version
// request), before "UPG" (the wait for the checksum, with the bar still
// open) and after it (the restart wait). The terminal learns where the
// printer stands on a line of its own, the document still comes, and the
// history has the line a script would look for.
struct InterruptionCase {
    const char* name;
    std::uint32_t stopAtWaitMs;
    const char* historyOutcome;  // nullptr: no line
    const char* documentOutcome;
    const char* said;
    bool upgraded;
};

void PrintTo(const InterruptionCase& c, std::ostream* out) { *out << c.name; }

class InterruptionTest : public CommandStopTest,
                         public ::testing::WithParamInterface<InterruptionCase> {};

TEST_P(InterruptionTest, SaysWhereThePrinterStandsAndRecordsIt) {
    const InterruptionCase& c = GetParam();
    SimPrinter& printer = AddPrinter(kName, "SIM0001", "E1.05");
    WriteFirmware("fw.bin", kFirmware);
    terminal.terminal = true;  // a bar is drawn on standard error
    struct StopAtWait : platform::IClock {
        StopAtWait(platform::IClock& c, std::uint32_t at, std::function<void()> s)
            : inner(c), atMs(at), stop(std::move(s)) {}
        platform::IClock& inner;
        std::uint32_t atMs;
        std::function<void()> stop;
        void Sleep(std::uint32_t ms) override {
            inner.Sleep(ms);
            if (ms == atMs && stop) std::exchange(stop, nullptr)();
        }
        std::uint64_t NowMs() const override { return inner.NowMs(); }
    } stopping(clock, c.stopAtWaitMs, [this] { StopNow(); });
    services.clock = &stopping;
    UpdateRequest request = Request();
    request.json = true;

    try {
        Update(request);
        ADD_FAILURE() << "the command went on after the stop";
    } catch (const platform::sim::ProgramEnded& ended) {
        EXPECT_EQ(ended.exitCode, kParked);
    }
    EXPECT_EQ(endedWith, kStopCode);
    EXPECT_EQ(printer.UpgradeOrdered(), c.upgraded);
    const std::size_t said = terminal.err.find(std::string("tessivon-updater: ") + c.said);
    ASSERT_NE(said, std::string::npos) << terminal.err;
    EXPECT_TRUE(said == 0 || terminal.err[said - 1] == '\n') << "not said on a line of its own:\n"
                                                             << terminal.err;
    const nlohmann::json document = nlohmann::json::parse(terminal.out);
    EXPECT_EQ(document["outcome"], c.documentOutcome);
    EXPECT_EQ(document["reason_code"], "interrupted");
    EXPECT_EQ(document["exit_code"], kStopCode);
    const std::vector<HistoryEntry> history = History();
    if (c.historyOutcome == nullptr) {
        EXPECT_TRUE(history.empty());
        return;
    }
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].outcome, c.historyOutcome);
    EXPECT_EQ(history[0].reasonCode, "interrupted");
    EXPECT_EQ(history[0].bytesSent, document["bytes_sent"]);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, InterruptionTest,
    ::testing::Values(
        InterruptionCase{"BeforeTheAttempt", 100, nullptr, kOutcomeInterrupted,
                         "interrupted: the printer was not changed", false},
        InterruptionCase{"BeforeTheUpgrade", 500, kOutcomeInterrupted, kOutcomeInterrupted,
                         "interrupted: the printer was not changed; it still runs firmware E1.05",
                         false},
        InterruptionCase{"InTheRestartWait", 20000, kOutcomeUpdated, kOutcomeUpdated,
                         "interrupted: the printer took firmware E2.10 and is restarting; do not "
                         "switch off or unplug it",
                         true}),
    [](const ::testing::TestParamInfo<InterruptionCase>& info) { return info.param.name; });

// The command's own history line is claimed and written inside one
// uninterrupted step: were the two apart, a stop between them would find
// the line claimed and end the program before it was written (seen in a
// soak: "UPG" on the wire, exit 130, no history line). The history, locked
// for one try, makes the command wait on the clock while it writes; the
// clock looks whether an uninterrupted step is under way then.
TEST_F(CommandStopTest, TheCommandsOwnHistoryLineIsWrittenInOneStep) {
    struct WatchedStops : platform::portable::StopCoordinator {
        using StopCoordinator::StopCoordinator;
        void RunUninterrupted(const std::function<void()>& step) override {
            StopCoordinator::RunUninterrupted([&] {
                ++depth;
                step();
                --depth;
            });
        }
        int depth = 0;
    } watched(Recording());
    services.stopControl = &watched;
    AddPrinter(kName, "SIM0001", "E1.05");
    WriteFirmware("fw.bin", kFirmware);
    platform::sim::FaultyFileSystem::Faults lockedOnce;
    lockedOnce.appendsLocked = 1;
    files.SetFaults(*system.commonAppData + u"\\Tessivon Updater\\history.jsonl", lockedOnce);
    struct WatchingClock : platform::IClock {
        WatchingClock(platform::IClock& c, const WatchedStops& s) : inner(c), stops(s) {}
        platform::IClock& inner;
        const WatchedStops& stops;
        std::optional<int> depthInHistoryWait;
        void Sleep(std::uint32_t ms) override {
            if (ms == 100) depthInHistoryWait = stops.depth;
            inner.Sleep(ms);
        }
        std::uint64_t NowMs() const override { return inner.NowMs(); }
    } clockWatch(clock, watched);
    services.clock = &clockWatch;

    EXPECT_EQ(UpdateUntilParked(), 0);
    ASSERT_TRUE(clockWatch.depthInHistoryWait.has_value()) << "the history was not waited for";
    EXPECT_GT(*clockWatch.depthInHistoryWait, 0)
        << "the line was written outside an uninterrupted step";
    files.SetFaults(*system.commonAppData + u"\\Tessivon Updater\\history.jsonl", {});
    const std::vector<HistoryEntry> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].outcome, kOutcomeUpdated);
}

// The dialog's "Update" appends to the history too, and a history that
// cannot be written changes nothing of what the dialog does.
class DialogHistoryTest : public ProgramTest {
protected:
    SimPrinter& Prepare() {
        SimPrinter& printer = AddPrinter(kName, "SIM0001", "E1.05");
        WriteHandOffFor(kName);
        WriteUpdateFile("E2.10\r\nfw.bin\r\n");
        WriteFirmware("fw.bin", kFirmware);
        dialogs.QueueCommand(platform::control::kUpdate);
        return printer;
    }
    std::optional<int> Run() {
        NewSession();
        Session().SetErrorSink([this](const std::string& line) { errors.push_back(line); });
        return RunStep([](UpdateSession& session) { session.Run(); });
    }
    std::vector<std::string> errors;
};

TEST_F(DialogHistoryTest, UpdateIsRecorded) {
    Prepare();
    EXPECT_EQ(Run(), std::nullopt);
    EXPECT_EQ(ResultFile(), kName + "~updated");
    const std::vector<HistoryEntry> history = HistoryFile(files, system).Read();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].outcome, kOutcomeUpdated);
    EXPECT_EQ(history[0].printerName, kName);
    EXPECT_EQ(history[0].serial, "SIM0001");
    EXPECT_EQ(history[0].versionBefore, "E1.05");
    EXPECT_EQ(history[0].versionOffered, "E2.10");
    EXPECT_EQ(history[0].bytesSent, kFirmware.size());
    EXPECT_TRUE(errors.empty());
}

TEST_F(DialogHistoryTest, UnwritableHistoryIsSaidOnceAndChangesNothing) {
    Prepare();
    // A folder where the history file should be: no append can succeed.
    fs::create_directories(DataFolder() / kHistoryFileName);
    EXPECT_EQ(Run(), std::nullopt);
    EXPECT_EQ(ResultFile(), kName + "~updated");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Successfully sent firmware to the printer."});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(kHistoryFileName), std::string::npos);
}

}  // namespace
