// The whole program on the simulated platform: start-up, the dialog, "Update"
// and "Exit", the result file.
#include <fstream>

#include "app/hand_off.h"
#include "app/update_dialog.h"
#include "link/printer_table.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/frames.h"
#include "tests/support/program_fixture.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {
namespace control = platform::control;

using namespace testing_support;
using platform::sim::PrinterFault;

// An 11-character name: the result file holds 19 bytes after an update.
const std::string kName = "CardPrinter";

constexpr char kSent[] = "Successfully sent firmware to the printer.";
// A failure before "UPG" says what became of the printer (it reports
// E1.05 in these tests).
const std::string kUnchanged = "\nThe printer was not changed. It still runs firmware E1.05.";
const std::string kSendError = "An error occurred sending the file!" + kUnchanged;
const std::string kReadError = "Error reading file!" + kUnchanged;

class UpdateTest : public ProgramTest {
protected:
    // A printer, the hand-off naming it, an update description and firmware.
    platform::sim::SimPrinter& Prepare(const std::string& version = "E1.05",
                                       const std::string& offered = "E2.10") {
        platform::sim::SimPrinter& printer = AddPrinter(kName, "SIM0001", version);
        WriteHandOffFor(kName);
        WriteUpdateFile(offered + "\r\nfw.bin\r\n");
        WriteFirmware("fw.bin", m_firmware);
        return printer;
    }
    std::string ExpectedUpdateWire() const {
        return Frame::StatusRequest("VRS") + Frame::StatusRequest("VRS") +
               Frame::Firmware(m_firmware) + Frame::Command("UPG");
    }
    std::string m_firmware = std::string("\x00\x7F\x80\xFF", 4) + std::string(5000, '\xC3');
};

TEST_F(UpdateTest, ConfirmedUpdate) {
    platform::sim::SimPrinter& printer = Prepare();
    dialogs.QueueCommand(control::kUpdate);
    EXPECT_EQ(RunProgram(), std::nullopt);

    EXPECT_EQ(printer.Received(), ExpectedUpdateWire());
    EXPECT_EQ(printer.Received().substr(0, 24).size(), 24u);
    EXPECT_TRUE(printer.UpgradeOrdered());
    // 100 ms before the first version answer (slow polling until the family
    // is known), 500 ms before the checksum, 200 ms after "UPG", 20 s.
    EXPECT_EQ(Sleeps(), (std::vector<std::uint32_t>{100, 500, 200, 20000}));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kSent});
    EXPECT_EQ(ResultFile(), kName + "~updated");
    EXPECT_EQ(ResultFile()->size(), 19u);
    EXPECT_EQ(dialogs.Result(), 1);
    EXPECT_EQ(dialogs.WaitCursorDepth(), 0);
    EXPECT_EQ(printer.OpenHandleCount(), 0) << "the link is closed after the upgrade command";
    EXPECT_FALSE(HandOffExists());
    // Progress reached the whole file, then the wait.
    const auto& progress = dialogs.ProgressReports();
    ASSERT_FALSE(progress.empty());
    bool sawAll = false;
    for (const auto& report : progress) {
        if (report.phase == platform::ProgressPhase::kSending && report.done == m_firmware.size())
            sawAll = true;
    }
    EXPECT_TRUE(sawAll);
}

TEST_F(UpdateTest, DialogShowsPrinterVersionsAndTranslations) {
    Prepare("e1.05", "E2.10");
    WriteLanguageFile("[English]\r\nUpdate~Go\r\nFirmware Updater~Updater!\r\n");
    dialogs.QueueCommand(control::kExit);
    RunProgram();
    EXPECT_EQ(dialogs.Text(control::kPrinter), W(kName));
    EXPECT_EQ(dialogs.Text(control::kCurrentVersion), u"E1.05");
    EXPECT_EQ(dialogs.Text(control::kUpdateVersion), u"E2.10");
    EXPECT_EQ(dialogs.Text(control::kUpdate), u"Go");
    EXPECT_EQ(dialogs.Text(control::kTitle), u"Updater!");
    EXPECT_EQ(dialogs.Text(control::kExit), u"Exit");
    ASSERT_TRUE(dialogs.FontOf(control::kTitle).has_value());
    EXPECT_EQ(dialogs.FontOf(control::kTitle)->face, u"Arial Black");
    EXPECT_EQ(dialogs.FontOf(control::kTitle)->tenths, 130);
    EXPECT_EQ(dialogs.FontOrder(), (std::vector<int>{control::kTitle, control::kCurrentVersionLabel,
                                                     control::kPrinterLabel, control::kQuestion,
                                                     control::kUpdateVersionLabel}));
    EXPECT_EQ(dialogs.FontOf(control::kQuestion)->face, u"Microsoft Sans Serif");
    EXPECT_EQ(dialogs.FontOf(control::kQuestion)->tenths, 80);
    EXPECT_EQ(dialogs.PictureFile(control::kBanner), u"")
        << "no banner file: the built-in one stays";
}

TEST_F(UpdateTest, BannerFileReplacesTheBuiltInOne) {
    Prepare();
    fs::create_directories(AppFolder() / "Banner");
    WriteFile(AppFolder() / "Banner" / "Banner_Small.bmp", "BM" + std::string(60, '\0'));
    dialogs.QueueCommand(control::kExit);
    RunProgram();
    EXPECT_EQ(dialogs.PictureFile(control::kBanner),
              AppFolder().u16string() + u"\\Banner\\Banner_Small.bmp");
}

TEST_F(UpdateTest, ExitRecordsCancelled) {
    platform::sim::SimPrinter& printer = Prepare();
    dialogs.QueueCommand(control::kExit);
    EXPECT_EQ(RunProgram(), std::nullopt);
    EXPECT_EQ(ResultFile(), kName + "~cancelled");
    EXPECT_EQ(ResultFile()->size(), 21u);
    EXPECT_EQ(dialogs.Result(), 1);
    EXPECT_EQ(printer.Received(), Frame::StatusRequest("VRS") + Frame::StatusRequest("VRS"));
}

TEST_F(UpdateTest, ResultReplacesAnEarlierLongerOne) {
    Prepare();
    WriteFile(DataFolder() / "FWoutput.txt", std::string(100, 'o'));
    dialogs.QueueCommand(control::kExit);
    RunProgram();
    EXPECT_EQ(ResultFile(), kName + "~cancelled");
}

TEST_F(UpdateTest, EscapeRecordsNothing) {
    Prepare();
    WriteFile(DataFolder() / "FWoutput.txt", "earlier");
    dialogs.QueueCommand(platform::kIdCancel);
    RunProgram();
    EXPECT_EQ(dialogs.Result(), 2);
    EXPECT_EQ(ResultFile(), std::nullopt) << "the earlier result went with the hand-off";
}

TEST_F(UpdateTest, WithoutAHandOffAnEarlierResultStays) {
    AddPrinter(kName, "SIM0001");
    WriteUpdateFile("E2.10\r\nfw.bin\r\n");
    WriteFile(DataFolder() / "FWoutput.txt", "earlier");
    dialogs.QueueCommand(control::kExit);
    RunProgram();
    EXPECT_EQ(ResultFile(), "earlier");
}

struct RefusedCase {
    const char* name;
    std::string updateFile;  // empty: none
    bool writeFirmware;
    std::string message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedCases : public UpdateTest, public ::testing::WithParamInterface<RefusedCase> {};

// Presses "Update", then "Exit": a refused update leaves the dialog open and
// sends nothing.
TEST_P(RefusedCases, UpdateIsRefusedAndTheDialogStaysOpen) {
    platform::sim::SimPrinter& printer = AddPrinter(kName, "SIM0001", "E1.05");
    WriteHandOffFor(kName);
    if (!GetParam().updateFile.empty()) WriteUpdateFile(GetParam().updateFile);
    if (GetParam().writeFirmware) WriteFirmware("fw.bin", m_firmware);
    dialogs.QueueCommand(control::kUpdate);
    dialogs.QueueCommand(control::kUpdate);
    dialogs.QueueCommand(control::kExit);
    RunProgram();
    const std::vector<std::string> texts = BoxTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), GetParam().message);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), GetParam().message), 2);
    EXPECT_EQ(printer.Received(), Frame::StatusRequest("VRS") + Frame::StatusRequest("VRS"));
    EXPECT_EQ(ResultFile(), kName + "~cancelled") << "written by Exit";
    EXPECT_EQ(dialogs.WaitCursorDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCases,
    ::testing::Values(
        RefusedCase{"OtherFamily", "Q2.00\r\nfw.bin\r\n", true,
                    "Sorry, this is incorrect Firmware!"},
        // The printer's version is upper-cased, the offered one is not.
        RefusedCase{"LowerCaseOffer", "e2.10\r\nfw.bin\r\n", true,
                    "Sorry, this is incorrect Firmware!"},
        RefusedCase{"MissingFirmware", "E2.10\r\nfw.bin\r\n", false, "Error opening file!"},
        // Without an update description there is no firmware file to open.
        RefusedCase{"NoUpdateDescription", "", true, "Error opening file!"},
        // A cut name could open another file: an over-long one is not taken.
        RefusedCase{"FirmwareNameTooLong", "E2.10\r\nfw.bin" + std::string(30, 'x') + "\r\n", true,
                    "Error opening file!"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(UpdateTest, MissingUpdateDescriptionIsReported) {
    AddPrinter(kName, "SIM0001");
    WriteHandOffFor(kName);
    dialogs.QueueCommand(control::kExit);
    RunProgram();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error opening data file!"});
    EXPECT_TRUE(boxes.Shown()[0].ownedByDialog);
    EXPECT_EQ(dialogs.Text(control::kUpdateVersion), u"");
}

TEST_F(UpdateTest, LastLineWithoutLineEndKeepsItsLastCharacter) {
    platform::sim::SimPrinter& printer = Prepare();
    WriteUpdateFile("E2.10\nfw.bin");
    dialogs.QueueCommand(control::kUpdate);
    RunProgram();
    EXPECT_TRUE(printer.UpgradeOrdered());
}

struct FaultCase {
    const char* name;
    PrinterFault fault;
    std::vector<std::string> messages;
    bool upgrade;
    std::optional<std::string> result;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultCases : public UpdateTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultCases, NoUpgradeWithoutAConfirmedChecksum) {
    platform::sim::SimPrinter& printer = Prepare();
    printer.Printer().fault = GetParam().fault;
    dialogs.QueueCommand(control::kUpdate);
    // A Retry/Cancel prompt, if one comes, is answered with Cancel.
    const std::optional<int> exitCode = RunProgram();
    EXPECT_EQ(BoxTexts(), GetParam().messages);
    EXPECT_EQ(printer.UpgradeOrdered(), GetParam().upgrade);
    EXPECT_EQ(ResultFile(), GetParam().result);
    if (exitCode) {
        EXPECT_EQ(*exitCode, 0);
    }
    EXPECT_EQ(dialogs.WaitCursorDepth(), exitCode ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultCases,
    ::testing::Values(
        FaultCase{"WrongChecksum",
                  PrinterFault::kWrongChecksum,
                  {kSendError},
                  false,
                  kName + "~cancelled"},
        FaultCase{
            "NoChecksum", PrinterFault::kNoChecksum, {kSendError}, false, kName + "~cancelled"},
        FaultCase{
            "Disconnect", PrinterFault::kDisconnect, {kSendError}, false, kName + "~cancelled"},
        // The upgrade command cannot be written; the link reopens at once,
        // but the command is not repeated: no success.
        FaultCase{"UpgradeWriteFails",
                  PrinterFault::kUpgFails,
                  {kSendError},
                  false,
                  kName + "~cancelled"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The calling program's language file knows the original texts only: the
// printer's state after the failure still reaches the user in German.
TEST_F(UpdateTest, FailureSaysInTheUsersLanguageThatThePrinterIsUnchanged) {
    platform::sim::SimPrinter& printer = Prepare();
    WriteHandOffFor(kName, "German");
    WriteLanguageFile(
        "[German]\r\nAn error occurred sending the file!~Beim Senden der Datei ist ein Fehler "
        "aufgetreten!\r\n");
    printer.Printer().fault = PrinterFault::kDisconnect;
    dialogs.QueueCommand(control::kUpdate);
    RunProgram();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "Beim Senden der Datei ist ein Fehler aufgetreten!\nDer Drucker "
                              "wurde nicht ver\xE4ndert. Er arbeitet weiter mit der Firmware "
                              "E1.05."});
}

// The printer vanishes right after confirming the checksum, so the upgrade
// command fails and the reconnection prompt comes up.
class VanishingPrinterTest : public UpdateTest {
protected:
    struct UnplugAfterChecksum : platform::IClock {
        platform::IClock& inner;
        platform::sim::SimPrinter& printer;
        UnplugAfterChecksum(platform::IClock& i, platform::sim::SimPrinter& p)
            : inner(i), printer(p) {}
        void Sleep(std::uint32_t ms) override {
            if (ms == 500) {
                printer.Printer().fault = PrinterFault::kUpgFails;
                printer.Config().openFails = true;
            }
            if (ms == 2000) printer.Config().openFails = false;  // back for the retry
            inner.Sleep(ms);
        }
        std::uint64_t NowMs() const override { return inner.NowMs(); }
    };
    std::optional<int> Run(platform::MbResult answer) {
        platform::sim::SimPrinter& printer = Prepare();
        UnplugAfterChecksum unplug(clock, printer);
        services.clock = &unplug;
        boxes.QueueAnswer(answer);
        dialogs.QueueCommand(control::kUpdate);
        const std::optional<int> exitCode = RunProgram();
        EXPECT_FALSE(printer.UpgradeOrdered());
        return exitCode;
    }
};

TEST_F(VanishingPrinterTest, CancelEndsWithoutResult) {
    EXPECT_EQ(Run(platform::MbResult::kCancel), 0);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"No card printer connected to USB",
                                                    "Could not connect to card Printer."}));
    EXPECT_EQ(ResultFile(), std::nullopt);
}

TEST_F(VanishingPrinterTest, RetryIsStillNoSuccess) {
    EXPECT_EQ(Run(platform::MbResult::kRetry), std::nullopt);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"No card printer connected to USB",
                                        "Could not connect to card Printer.", kSendError}));
    EXPECT_EQ(ResultFile(), kName + "~cancelled");
}

// A printer that does not answer is named as such, not as one the offer
// does not fit.
TEST_F(UpdateTest, SilentPrinterGivesNoVersionAndTheOfferIsRefused) {
    platform::sim::SimPrinter& printer = Prepare();
    printer.Printer().fault = PrinterFault::kSilent;
    dialogs.QueueCommand(control::kUpdate);
    dialogs.QueueCommand(control::kExit);
    RunProgram();
    EXPECT_EQ(dialogs.Text(control::kCurrentVersion), u"");
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{
                  "The printer did not report its firmware version: it does not answer, or its "
                  "answer cannot be read. Nothing was sent to it. Check that it is turned on and "
                  "connected, then start the update again."});
    // Two version requests, each given up after 50 reads with slow polling.
    EXPECT_EQ(Sleeps(), std::vector<std::uint32_t>(100, 100));
    EXPECT_FALSE(printer.UpgradeOrdered());
}

// The user gives up waiting for a silent printer (the busy window's
// Cancel): the run ends there as "Exit" ends it, with the outcome recorded
// as cancelled and exit code 0, in the first version request and in the
// dialog's alike, instead of after the 510 s of both requests.
TEST_F(UpdateTest, GivingUpOnASilentPrinterEndsAsExit) {
    struct Case {
        const char* what;
        std::size_t giveUpAfter;  // silent attempts reported
        std::size_t requestsSent;
    };
    const Case cases[] = {
        {"in the first version request", 3, 1},
        {"in the dialog's version request", 53, 2},
    };
    platform::sim::SimPrinter& printer = Prepare();
    printer.Printer().fault = PrinterFault::kSilent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHandOffFor(kName);
        NewSession();
        waits.Clear();
        waits.giveUpAfterSilentReports = c.giveUpAfter;
        clock.ClearSleeps();
        const std::size_t receivedBefore = printer.Received().size();
        dialogs.QueueCommand(control::kUpdate);

        EXPECT_EQ(RunProgram(), std::optional<int>(0));
        EXPECT_EQ(ResultFile(), kName + "~cancelled");
        EXPECT_TRUE(BoxTexts().empty());
        // One slow-polling wait per attempt, and none after the last.
        EXPECT_EQ(Sleeps(), std::vector<std::uint32_t>(c.giveUpAfter, 100));
        std::string requests;
        for (std::size_t i = 0; i < c.requestsSent; ++i) requests += Frame::StatusRequest("VRS");
        EXPECT_EQ(printer.Received().substr(receivedBefore), requests);
    }
}

struct FileFaultCase {
    const char* name;
    std::string firmware;
    platform::sim::FaultyFileSystem::Faults faults;
    std::vector<std::string> messages;
    bool transferStarted;
    std::optional<std::string> result;
};

void PrintTo(const FileFaultCase& c, std::ostream* os) { *os << c.name; }

class FileFaultCases : public UpdateTest, public ::testing::WithParamInterface<FileFaultCase> {};

TEST_P(FileFaultCases, FileTroubleNeverConfirms) {
    const FileFaultCase& c = GetParam();
    m_firmware = c.firmware;
    platform::sim::SimPrinter& printer = Prepare();
    files.SetFaults(u"fw.bin", c.faults);
    dialogs.QueueCommand(control::kUpdate);
    dialogs.QueueCommand(control::kExit);
    RunProgram();
    EXPECT_EQ(BoxTexts(), c.messages);
    EXPECT_FALSE(printer.UpgradeOrdered());
    EXPECT_EQ(printer.Received().size() > 48, c.transferStarted);
    EXPECT_EQ(ResultFile(), c.result);
    EXPECT_EQ(dialogs.WaitCursorDepth(), 0);
}

platform::sim::FaultyFileSystem::Faults ReadFailsAfter(std::uint64_t bytes) {
    platform::sim::FaultyFileSystem::Faults faults;
    faults.readFailsAfter = bytes;
    return faults;
}
platform::sim::FaultyFileSystem::Faults ReadFailsAfterTotal(std::uint64_t bytes) {
    platform::sim::FaultyFileSystem::Faults faults;
    faults.readFailsAfterTotal = bytes;
    return faults;
}
platform::sim::FaultyFileSystem::Faults LengthIs(std::uint64_t bytes) {
    platform::sim::FaultyFileSystem::Faults faults;
    faults.reportedLength = bytes;
    return faults;
}
// The file grows by `bytes` zeros once it was summed (zeros leave its byte
// sum as it was).
platform::sim::FaultyFileSystem::Faults GrowsAfterTheSum(std::size_t bytes) {
    platform::sim::FaultyFileSystem::Faults faults;
    faults.onRewind = [bytes] {
        std::ofstream("fw.bin", std::ios::binary | std::ios::app) << std::string(bytes, '\0');
    };
    return faults;
}
platform::sim::FaultyFileSystem::Faults OpenFails() {
    platform::sim::FaultyFileSystem::Faults faults;
    faults.openFails = platform::ErrorKind::kFailed;
    return faults;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileFaultCases,
    ::testing::Values(
        // An empty file has nothing a checksum could confirm.
        FileFaultCase{"EmptyFile", "", {}, {kReadError}, false, kName + "~cancelled"},
        FileFaultCase{"ReadErrorWhileSumming",
                      std::string(3000, 'a'),
                      ReadFailsAfter(100),
                      {kReadError},
                      false,
                      kName + "~cancelled"},
        // The error comes while the transfer reads the file.
        FileFaultCase{"ReadErrorWhileSending",
                      std::string(3000, 'a'),
                      ReadFailsAfterTotal(3000 + 1500),
                      {kSendError},
                      true,
                      kName + "~cancelled"},
        FileFaultCase{"TwoGigabytes",
                      "abc",
                      LengthIs(0x80000000ull),
                      {kReadError},
                      false,
                      kName + "~cancelled"},
        // The printer would confirm what it got (the summed bytes, or the
        // file as it is now), but that is not the file that was summed.
        FileFaultCase{"GrownAfterTheSum",
                      std::string(3000, 'a'),
                      GrowsAfterTheSum(1 << 20),
                      {kSendError},
                      true,
                      kName + "~cancelled"},
        // The open itself fails: like a file that is not there.
        FileFaultCase{
            "OpenFails", "abc", OpenFails(), {"Error opening file!"}, false, kName + "~cancelled"}),
    [](const ::testing::TestParamInfo<FileFaultCase>& info) { return info.param.name; });

TEST_F(UpdateTest, FileOfTwoGigabytesOnDiskIsRefused) {
    platform::sim::SimPrinter& printer = Prepare();
    // Sparse: takes no room, but its length is what the file system reports.
    fs::resize_file(WorkFolder() / "fw.bin", 0x80000000ull + 5);
    dialogs.QueueCommand(control::kUpdate);
    RunProgram();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kReadError});
    EXPECT_EQ(printer.Received(), Frame::StatusRequest("VRS") + Frame::StatusRequest("VRS"));
    EXPECT_EQ(ResultFile(), kName + "~cancelled");
}

TEST_F(UpdateTest, ErrorClosingAfterSuccessComesLast) {
    platform::sim::SimPrinter& printer = Prepare();
    platform::sim::FaultyFileSystem::Faults faults;
    faults.closeFails = true;
    files.SetFaults(u"fw.bin", faults);
    dialogs.QueueCommand(control::kUpdate);
    RunProgram();
    EXPECT_TRUE(printer.UpgradeOrdered());
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kSent, "Error closing file!"}));
    EXPECT_EQ(ResultFile(), kName + "~updated");
    EXPECT_EQ(dialogs.Result(), 1);
}

TEST_F(UpdateTest, FirmwareIsStreamedInBlocks) {
    m_firmware = std::string(3 * 1024 * 1024, '\x11');
    platform::sim::SimPrinter& printer = Prepare();
    dialogs.QueueCommand(control::kUpdate);
    RunProgram();
    EXPECT_TRUE(printer.UpgradeOrdered());
    // Summed once and sent once, never a read per byte.
    EXPECT_LE(files.ReadCalls(u"fw.bin"), 2u * (3 * 1024 * 1024 / 1024));
    EXPECT_LE(files.LargestRead(u"fw.bin"), 1024u * 1024u) << "never the whole file at once";
    // The kernel copies into memory a few bytes past a page boundary at a
    // fraction of its speed on some processors.
    EXPECT_EQ(files.ReadsOffAPage(u"fw.bin"), 0u);
}

TEST_F(UpdateTest, ByteSumWrapsLikeThePrintersSignedSum) {
    // 9 MiB of 0xFF: the sum passes 2^31 and compares as the wrapped value.
    m_firmware = std::string(9 * 1024 * 1024, '\xFF');
    platform::sim::SimPrinter& printer = Prepare();
    dialogs.QueueCommand(control::kUpdate);
    RunProgram();
    EXPECT_TRUE(printer.UpgradeOrdered());
    EXPECT_EQ(ResultFile(), kName + "~updated");
}

TEST_F(UpdateTest, CancelInTheConnectionPrompt) {
    WriteHandOffFor(kName);
    WriteFile(DataFolder() / "FWoutput.txt", "earlier");
    const std::optional<int> exitCode = RunProgram();
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(dialogs.WasShown());
    EXPECT_FALSE(HandOffExists());
    EXPECT_EQ(ResultFile(), std::nullopt) << "the earlier result went with the hand-off";
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"No card printer connected to USB",
                                                    "Could not connect to card Printer."}));
}

TEST_F(UpdateTest, NamedPrinterNotAttached) {
    AddPrinter("Another Printer", "X1");
    WriteHandOffFor(kName);
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_FALSE(dialogs.WasShown());
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0].substr(0, 43), "Unable to connect to printer [" + kName + "] ");
    EXPECT_FALSE(ResultFile().has_value());
}

TEST_F(UpdateTest, NoHandOffNoLanguageStillOpensInEnglish) {
    AddPrinter(kName, "SIM0001");
    WriteUpdateFile("E2.10\r\nfw.bin\r\n");
    dialogs.QueueCommand(control::kExit);
    EXPECT_EQ(RunProgram(), std::nullopt);
    EXPECT_TRUE(dialogs.WasShown());
    EXPECT_EQ(dialogs.Text(control::kUpdate), u"Update");
    EXPECT_EQ(dialogs.Text(control::kPrinter), W(kName));
    EXPECT_EQ(ResultFile(), std::nullopt) << "no printer was named: the entry after it is empty";
}

#if !defined(_WIN32)
TEST_F(UpdateTest, ResultFileOnAFullDiskLeavesNoCutFile) {
    Prepare();
    dialogs.QueueCommand(control::kExit);
    {
        // Files stop growing after 4 bytes, as on a disk that is full.
        FileSizeLimit limit(4);
        RunProgram();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(DataFolder() / "FWoutput.txt")));
    EXPECT_TRUE(fs::is_empty(DataFolder())) << "no temporary file is left";
}

// Each input is opened and then judged by what was opened: swapped for a FIFO
// between any look at its path and the open (a reader that checks first and
// opens after would block there for ever), it is taken as not there.
struct FifoCase {
    const char* name;
    std::string file;  // the one swapped
    std::vector<std::string> messages;
    std::u16string updateButton;  // German when the language file was read
    bool handOffRead;
    bool bannerShown;
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

class InputSwappedForAFifo : public UpdateTest, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(InputSwappedForAFifo, IsNotOpenedAndNothingWaits) {
    const FifoCase& c = GetParam();
    platform::sim::SimPrinter& printer = Prepare();
    WriteHandOffFor(kName, "German");
    WriteLanguageFile("[German]\r\nUpdate~Aktualisieren\r\n");
    fs::create_directories(AppFolder() / "Banner");
    WriteFile(AppFolder() / "Banner" / "Banner_Small.bmp", "BM" + std::string(60, '\0'));
    fs::path swapped;
    beforeOpen = [&](const fs::path& path) {
        if (path.filename() != c.file || !fs::is_regular_file(fs::symlink_status(path))) return;
        ASSERT_TRUE(swapped.empty()) << "swapped once";
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        swapped = path;
    };
    dialogs.QueueCommand(control::kUpdate);
    dialogs.QueueCommand(control::kExit);
    RunProgram();
    beforeOpen = nullptr;

    ASSERT_FALSE(swapped.empty()) << c.file << " is read through the file layer";
    EXPECT_EQ(BoxTexts(), c.messages);
    EXPECT_EQ(printer.UpgradeOrdered(), c.messages == std::vector<std::string>{kSent});
    EXPECT_EQ(Session().GetHandOff().opened, c.handOffRead);
    EXPECT_EQ(dialogs.Text(control::kUpdate), c.updateButton);
    EXPECT_EQ(dialogs.PictureFile(control::kBanner).empty(), !c.bannerShown);
    // The hand-off's place is cleared like a hand-off; any other FIFO stays.
    EXPECT_EQ(fs::is_fifo(fs::symlink_status(swapped)), c.file != "printer.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputSwappedForAFifo,
    ::testing::Values(
        // No hand-off: no printer named, no language; the one printer present.
        FifoCase{"HandOff", "printer.txt", {kSent}, u"Update", false, false},
        FifoCase{"LanguageFile", "language.ini", {kSent}, u"Update", true, true},
        FifoCase{"UpdateFile",
                 "Updatefile.txt",
                 {"Error opening data file!", "Error opening file!"},
                 u"Aktualisieren",
                 true,
                 true},
        FifoCase{"Firmware", "fw.bin", {"Error opening file!"}, u"Aktualisieren", true, true},
        FifoCase{"Banner", "Banner_Small.bmp", {kSent}, u"Aktualisieren", true, false}),
    [](const ::testing::TestParamInfo<FifoCase>& info) { return info.param.name; });
#endif

// The hand-off's bytes are characters of the same code, and the result file
// gives the name back in the system's code page: a name beyond ASCII comes
// back byte for byte. (Characters the code page lacks become "?": the
// system service's own tests show that, as no hand-off can name them.)
TEST_F(UpdateTest, ResultNameBeyondAsciiComesBackInTheCodePage) {
    const std::string name =
        "Dr\xFC"
        "cker \xA4";
    AddPrinter(name, "SIM0001");
    WriteHandOffFor(name);
    WriteUpdateFile("E2.10\r\nfw.bin\r\n");
    dialogs.QueueCommand(control::kExit);
    EXPECT_EQ(RunProgram(), std::nullopt);
    EXPECT_EQ(Session().Printers().SelectedName(), u"Dr\u00FCcker \u00A4");
    EXPECT_EQ(ResultFile(),
              "Dr\xFC"
              "cker \xA4~cancelled");
}

}  // namespace
