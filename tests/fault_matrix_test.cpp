// The fault matrix: one whole program run on the simulated printer per fault,
// pressing "Update" (then "Exit" if the dialog is still open) and answering
// Cancel to any Retry/Cancel prompt. Each row states what the user is told,
// whether the printer was ordered to upgrade, what the calling program finds
// in the result file, how the run ended, every wait the program made and the
// virtual time that passed: a hang would show as time without end.
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog_description.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/program_fixture.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {
namespace control = platform::control;

using namespace testing_support;
using platform::sim::PrinterFault;

const std::string kName = "CardPrinter";
constexpr char kSent[] = "Successfully sent firmware to the printer.";
// Every failed transfer comes before "UPG": the printer kept its E1.05.
const std::string kSendError =
    "An error occurred sending the file!\nThe printer was not changed. It still runs firmware "
    "E1.05.";
constexpr char kNoDataFolder[] =
    "The updater cannot use its data folder [<data folder>]: it does not exist or is not a "
    "folder, so the result of an update could not reach the calling program (";
constexpr char kNothingSent[] = ").\nNothing was sent to the printer.";
constexpr char kSilent[] =
    "The printer did not report its firmware version: it does not answer, or its answer cannot "
    "be read. Nothing was sent to it. Check that it is turned on and connected, then start the "
    "update again.";
constexpr char kWrongFirmware[] = "Sorry, this is incorrect Firmware!";
constexpr char kNoConnection[] = "Could not connect to card Printer.";
const std::string kUpdated = kName + "~updated";
const std::string kCancelled = kName + "~cancelled";

// 5000 bytes of every value: the byte sum is 637500.
std::string Firmware() {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i % 256));
    return bytes;
}
std::uint32_t ByteSum(const std::string& bytes) {
    std::uint32_t sum = 0;
    for (unsigned char c : bytes) sum += c;
    return sum;
}
const std::string kFirmware = Firmware();
const std::uint64_t kFirmwareSize = kFirmware.size();
const std::uint32_t kSum = ByteSum(kFirmware);

// Start-up's version request (slow polling until the family is known), the
// wait before the checksum, the wait after "UPG" and the 20 s after it.
const std::vector<std::uint32_t> kUpdateWaits = {100, 500, 200, 20000};
constexpr std::uint64_t kUpdateMs = 100 + 500 + 200 + 20000;
// A read that gets nothing: 50 platform reads of 5 s, each after 100 ms
// while the family is unknown.
constexpr std::uint64_t kSilentRequestMs = 50 * (100 + 5000);

std::string UnableToConnect(const std::string& name) {
    // The bullets are outside Latin-1: they read as "?" here.
    return "Unable to connect to printer [" + name +
           "] \n\n make sure that the printer is:\n       ? connected to the PC\n       ? turned "
           "on\n       ? not in the middle of a print job\nand try again";
}

class FaultMatrix;

// How the dialog ended: never shown, closed with OK by the update itself, or
// still open after "Update" and closed with OK by "Exit".
enum class DialogEnd { kNone, kOk, kOkByExit };

struct FaultRow {
    const char* name;
    const char* fault;                            // as docs/promises.md names it
    std::function<void(FaultMatrix&)> arrange;    // before the run
    std::function<void(FaultMatrix&)> afterInit;  // once the dialog has initialised
    std::vector<std::string> messages;
    bool upgradeOrdered;
    std::optional<std::string> result;  // nullopt: no result file
    std::optional<int> exitCode;        // nullopt: the program ran to its end
    DialogEnd end;
    std::vector<std::uint32_t> waits;
    std::uint64_t virtualMs;
    std::function<void(FaultMatrix&)> verify = nullptr;  // more to check, right after the run
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

// Runs a hook right after the dialog's initialisation (the printer vanishes,
// the data folder goes away) and passes everything else through.
class HookedDialogs : public platform::IDialogFramework {
public:
    HookedDialogs(platform::IDialogFramework& inner, std::function<void()> hook)
        : m_inner(inner), m_hook(std::move(hook)) {}
    int RunModal(platform::IDialogLogic& logic) override {
        Hooked hooked(logic, m_hook);
        return m_inner.RunModal(hooked);
    }

private:
    struct Hooked : platform::IDialogLogic {
        Hooked(platform::IDialogLogic& inner, std::function<void()>& hook)
            : inner(inner), hook(hook) {}
        bool OnInitDialog(platform::IDialogView& view) override {
            const bool result = inner.OnInitDialog(view);
            hook();
            return result;
        }
        void OnCommand(int commandId) override { inner.OnCommand(commandId); }
        platform::IDialogLogic& inner;
        std::function<void()>& hook;
    };
    platform::IDialogFramework& m_inner;
    std::function<void()> m_hook;
};

class FaultMatrix : public ProgramTest, public ::testing::WithParamInterface<FaultRow> {
public:
    using ProgramTest::AppFolder;
    using ProgramTest::DataFolder;
    using ProgramTest::ReadFile;
    using ProgramTest::WorkFolder;
    using ProgramTest::WriteFile;
    using ProgramTest::WriteHandOff;
    using ProgramTest::WriteLanguageFile;
    using ProgramTest::WriteUpdateFile;

    platform::sim::SimPrinter* printer = nullptr;
#if !defined(_WIN32)
    std::optional<testing_support::FileSizeLimit> fileSizeLimit;
#endif
    // Where the program looks for the common application-data folder.
    void SetCommonAppData(const fs::path& folder) { system.commonAppData = folder.u16string(); }
};

TEST_P(FaultMatrix, Row) {
    const FaultRow& row = GetParam();
    printer = &AddPrinter(kName, "SIM0001", "E1.05");
    WriteHandOffFor(kName);
    WriteUpdateFile("E2.10\r\nfw.bin\r\n");
    WriteFirmware("fw.bin", kFirmware);
    if (row.arrange) row.arrange(*this);

    HookedDialogs hooked(dialogs, [this, &row] {
        if (row.afterInit) row.afterInit(*this);
    });
    services.dialogs = &hooked;
    dialogs.QueueCommand(control::kUpdate);
    dialogs.QueueCommand(control::kExit);
    const std::optional<int> exitCode = RunProgram();
#if !defined(_WIN32)
    fileSizeLimit.reset();
#endif
    if (row.verify) row.verify(*this);

    // The data folder lies in a fresh place each run: messages name it as
    // "<data folder>".
    std::vector<std::string> texts = BoxTexts();
    if (system.commonAppData) {
        const std::string folder =
            N(files.ShownPath(*system.commonAppData + u"\\Tessivon Updater"));
        for (std::string& text : texts) {
            for (std::size_t at = text.find(folder); at != std::string::npos;
                 at = text.find(folder, at)) {
                text.replace(at, folder.size(), "<data folder>");
            }
        }
    }
    EXPECT_EQ(texts, row.messages);
    EXPECT_EQ(printer->UpgradeOrdered(), row.upgradeOrdered);
    // "UPG" only ever follows a transfer the printer confirmed.
    if (printer->UpgradeOrdered()) {
        EXPECT_EQ(printer->TransfersCompleted(), 1);
    }
    EXPECT_EQ(ResultFile(), row.result);
    EXPECT_EQ(exitCode, row.exitCode);
    EXPECT_EQ(dialogs.WasShown() ? dialogs.Result() : -1, row.end == DialogEnd::kNone ? -1 : 1);
    const std::vector<int> commandsFed = row.end == DialogEnd::kNone ? std::vector<int>{}
                                         : row.end == DialogEnd::kOk
                                             ? std::vector<int>{control::kUpdate}
                                             : std::vector<int>{control::kUpdate, control::kExit};
    EXPECT_EQ(dialogs.CommandsSent(), commandsFed);
    EXPECT_EQ(Sleeps(), row.waits);
    EXPECT_EQ(clock.NowMs(), row.virtualMs);
    if (!exitCode) {
        EXPECT_EQ(dialogs.WaitCursorDepth(), 0);
    }
}

// Arrangements.
auto Fault(PrinterFault fault) {
    return [fault](FaultMatrix& m) { m.printer->Printer().fault = fault; };
}
auto DisconnectAt(std::uint64_t byte) {
    return [byte](FaultMatrix& m) { m.printer->Printer().disconnectAtFirmwareByte = byte; };
}
auto ChecksumAnswer(std::string answer) {
    return [answer](FaultMatrix& m) { m.printer->Printer().rawChecksumAnswer = answer; };
}
auto StatusAnswer(std::string answer) {
    return [answer](FaultMatrix& m) { m.printer->Printer().rawStatusAnswer = answer; };
}
void Unplug(FaultMatrix& m) { m.printer->Unplug(); }

// An answer of exactly 1024 bytes, the most one read takes, whose value runs
// to its very end.
std::string Exactly1024(const std::string& key, const std::string& value) {
    const std::string tail = key + value;
    return std::string(1024 - tail.size(), 'x') + tail;
}

template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}
const std::string kJunk = Bytes("\xFF\x00\xFE\x01\x80junk\x1B[2J\x00\n\x07\x08\r\n\xC3\x28");
// Line 1 without its first and last character, as the hand-off reader keeps it.
const std::string kJunkName = Bytes("\x00\xFE\x01\x80junk\x1B[2J");

std::vector<FaultRow> FaultRows() {
    return {
        FaultRow{"NoFault",
                 "none",
                 nullptr,
                 nullptr,
                 {kSent},
                 true,
                 kUpdated,
                 std::nullopt,
                 DialogEnd::kOk,
                 kUpdateWaits,
                 kUpdateMs},
        // Printer answers.
        FaultRow{"NoAnswerToVersion",
                 "no answer to \"VRS\"",
                 Fault(PrinterFault::kSilent),
                 nullptr,
                 {kSilent},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOkByExit,
                 std::vector<std::uint32_t>(100, 100),
                 2 * kSilentRequestMs},
        FaultRow{"GarbageAnswers",
                 "garbage answers",
                 Fault(PrinterFault::kGarbage),
                 nullptr,
                 {kSilent},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOkByExit,
                 {100, 100},
                 200},
        FaultRow{"VersionAnswerOf1024Bytes",
                 "\"VRS\" answer of exactly 1024 bytes",
                 StatusAnswer(Exactly1024("VRS", "E1.05")),
                 nullptr,
                 {kSent},
                 true,
                 kUpdated,
                 std::nullopt,
                 DialogEnd::kOk,
                 kUpdateWaits,
                 kUpdateMs},
        FaultRow{"ChecksumAnswerOf1024Bytes",
                 "\"CHK\" answer of exactly 1024 bytes, value at its end",
                 ChecksumAnswer(Exactly1024("CHK", std::to_string(kSum))),
                 nullptr,
                 {kSent},
                 true,
                 kUpdated,
                 std::nullopt,
                 DialogEnd::kOk,
                 kUpdateWaits,
                 kUpdateMs},
        // One byte more in front: the last digit stays in the pipe, and the
        // number read is another one.
        FaultRow{"ChecksumAnswerOf1025Bytes",
                 "\"CHK\" answer of 1025 bytes (last digit beyond one read)",
                 ChecksumAnswer("x" + Exactly1024("CHK", std::to_string(kSum))),
                 nullptr,
                 {kSendError},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOk,
                 {100, 500},
                 600},
        FaultRow{"WrongChecksum",
                 "wrong checksum",
                 Fault(PrinterFault::kWrongChecksum),
                 nullptr,
                 {kSendError},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOk,
                 {100, 500},
                 600},
        FaultRow{"NoChecksum",
                 "no \"CHK\" in the answer",
                 Fault(PrinterFault::kNoChecksum),
                 nullptr,
                 {kSendError},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOk,
                 {100, 500},
                 600},
        // The same low 32 bits as the byte sum, but not the same number.
        FaultRow{"ChecksumPast32Bits",
                 "\"CHK\" past 32 bits (the byte sum + 2^32)",
                 ChecksumAnswer("CHK" + std::to_string(kSum + 4294967296ull) + ","),
                 nullptr,
                 {kSendError},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOk,
                 {100, 500},
                 600},
        // The printer goes away during the transfer: nothing after the failed
        // write is sent, and there is nothing to wait for.
        FaultRow{"DisconnectAtFirmwareStart",
                 "printer gone at the firmware's first byte",
                 DisconnectAt(0),
                 nullptr,
                 {kSendError},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOk,
                 {100},
                 100},
        FaultRow{"DisconnectAtFirmwareMiddle",
                 "printer gone halfway through the firmware",
                 DisconnectAt(kFirmwareSize / 2),
                 nullptr,
                 {kSendError},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOk,
                 {100},
                 100},
        FaultRow{"DisconnectAtFirmwareEnd",
                 "printer gone after the firmware's last byte",
                 DisconnectAt(kFirmwareSize),
                 nullptr,
                 {kSendError},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOk,
                 {100},
                 100},
        // The link reopens at once, but "UPG" is not repeated: no success.
        FaultRow{"UpgradeWriteFails",
                 "the write of \"UPG\" fails",
                 Fault(PrinterFault::kUpgFails),
                 nullptr,
                 {kSendError},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOk,
                 {100, 500},
                 600},
        // Held by another program: the printer table cannot be built, so the
        // named printer is not found.
        FaultRow{"BusyPrinter",
                 "printer busy (held by another program)",
                 Fault(PrinterFault::kBusy),
                 nullptr,
                 {UnableToConnect(kName)},
                 false,
                 std::nullopt,
                 0,
                 DialogEnd::kNone,
                 {},
                 0},
        FaultRow{"ReadPipeMissing",
                 "read pipe missing (Cancel in the Retry/Cancel prompt)",
                 Fault(PrinterFault::kNoReadPipe),
                 nullptr,
                 {kNoConnection},
                 false,
                 std::nullopt,
                 0,
                 DialogEnd::kNone,
                 {},
                 0},
        FaultRow{"PrinterGoneBeforeUpdate",
                 "printer gone between the version query and \"Update\"",
                 nullptr,
                 Unplug,
                 {kSendError},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOk,
                 {100},
                 100},
        // Input files. Without a readable hand-off nothing is named: the one
        // printer present is updated, and there is no name to record.
        FaultRow{"HandOffIsAFolder",
                 "hand-off file is a folder: no printer named, the one present is updated, no name "
                 "to record",
                 [](FaultMatrix& m) {
                     fs::remove(m.DataFolder() / "printer.txt");
                     fs::create_directory(m.DataFolder() / "printer.txt");
                 },
                 nullptr,
                 {kSent},
                 true,
                 std::nullopt,
                 std::nullopt,
                 DialogEnd::kOk,
                 kUpdateWaits,
                 kUpdateMs},
        FaultRow{"HandOffIsJunk",
                 "hand-off file is binary junk",
                 [](FaultMatrix& m) { m.WriteHandOff(kJunk); },
                 nullptr,
                 {UnableToConnect(kJunkName)},
                 false,
                 std::nullopt,
                 0,
                 DialogEnd::kNone,
                 {},
                 0},
        FaultRow{"LanguageFileIsAFolder",
                 "language file is a folder (the English texts)",
                 [](FaultMatrix& m) { fs::create_directory(m.AppFolder() / "language.ini"); },
                 nullptr,
                 {kSent},
                 true,
                 kUpdated,
                 std::nullopt,
                 DialogEnd::kOk,
                 kUpdateWaits,
                 kUpdateMs},
        // Translations are shown as they stand, bytes and all.
        FaultRow{
            "LanguageFileIsJunk",
            "language file is binary junk around a section: its translation, bytes as they stand",
            [](FaultMatrix& m) {
                m.WriteLanguageFile(kJunk + "\n[English]\r\n" + kSent + Bytes("~\x01\xFF\x00!\n") +
                                    kJunk);
            },
            nullptr,
            {Bytes("\x01\xFF\x00!")},
            true,
            kUpdated,
            std::nullopt,
            DialogEnd::kOk,
            kUpdateWaits,
            kUpdateMs},
        FaultRow{"UpdateDescriptionIsAFolder",
                 "`Updatefile.txt` is a folder",
                 [](FaultMatrix& m) {
                     fs::remove(m.WorkFolder() / "Updatefile.txt");
                     fs::create_directory(m.WorkFolder() / "Updatefile.txt");
                 },
                 nullptr,
                 {"Error opening data file!", "Error opening file!"},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOkByExit,
                 {100},
                 100},
        FaultRow{"UpdateDescriptionIsJunk",
                 "`Updatefile.txt` is binary junk",
                 [](FaultMatrix& m) { m.WriteUpdateFile(kJunk); },
                 nullptr,
                 {kWrongFirmware},
                 false,
                 kCancelled,
                 std::nullopt,
                 DialogEnd::kOkByExit,
                 {100},
                 100},
        // The data folder: missing, or a regular file in its place (a folder
        // that cannot be written to even by root), from the start or from
        // after start-up on.
        // No result could ever be recorded: nothing is sent.
        FaultRow{"DataFolderMissing",
                 "data folder missing (so no hand-off either)",
                 [](FaultMatrix& m) { m.SetCommonAppData(m.WorkFolder() / "nowhere"); },
                 nullptr,
                 {kNoDataFolder + std::string("No such file or directory") + kNothingSent},
                 false,
                 std::nullopt,
                 1,
                 DialogEnd::kNone,
                 {},
                 0},
        FaultRow{"DataFolderIsAFile",
                 "data folder is a regular file (as above)",
                 [](FaultMatrix& m) {
                     fs::remove_all(m.DataFolder());
                     m.WriteFile(m.DataFolder(), "not a folder");
                 },
                 nullptr,
                 {kNoDataFolder + std::string("Not a directory") + kNothingSent},
                 false,
                 std::nullopt,
                 1,
                 DialogEnd::kNone,
                 {},
                 0},
        FaultRow{"DataFolderGoneAfterStartUp",
                 "data folder removed after start-up",
                 nullptr,
                 [](FaultMatrix& m) { fs::remove_all(m.DataFolder()); },
                 {kSent},
                 true,
                 std::nullopt,
                 std::nullopt,
                 DialogEnd::kOk,
                 kUpdateWaits,
                 kUpdateMs},
        FaultRow{"DataFolderBecomesAFile",
                 "data folder replaced by a file after start-up",
                 nullptr,
                 [](FaultMatrix& m) {
                     fs::remove_all(m.DataFolder());
                     m.WriteFile(m.DataFolder(), "not a folder");
                 },
                 {kSent},
                 true,
                 std::nullopt,
                 std::nullopt,
                 DialogEnd::kOk,
                 kUpdateWaits,
                 kUpdateMs}
#if !defined(_WIN32)
        ,
        // A result that cannot be written whole is not left cut: files stop
        // growing after 4 bytes, as on a disk that is full.
        FaultRow{"ResultDiskFull",
                 "disk full for the result (files stop growing after 4 bytes): the cut temporary "
                 "file is removed",
                 [](FaultMatrix& m) { m.fileSizeLimit.emplace(4); },
                 nullptr,
                 {kSent},
                 true,
                 std::nullopt,
                 std::nullopt,
                 DialogEnd::kOk,
                 kUpdateWaits,
                 kUpdateMs,
                 // Neither a cut result nor a cut history line.
                 [](FaultMatrix& m) { EXPECT_TRUE(fs::is_empty(m.DataFolder())); }},
        // Planted in the result's place once the earlier result was cleared:
        // replaced, never followed nor waited on.
        FaultRow{"ResultPlantedAsALink",
                 "`FWoutput.txt` planted as a link to another file after start-up: replaced, the "
                 "other file untouched",
                 nullptr,
                 [](FaultMatrix& m) {
                     m.WriteFile(m.AppFolder() / "other.txt", "someone else's");
                     fs::create_symlink(m.AppFolder() / "other.txt",
                                        m.DataFolder() / "FWoutput.txt");
                 },
                 {kSent},
                 true,
                 kUpdated,
                 std::nullopt,
                 DialogEnd::kOk,
                 kUpdateWaits,
                 kUpdateMs,
                 [](FaultMatrix& m) {
                     EXPECT_EQ(m.ReadFile(m.AppFolder() / "other.txt"), "someone else's");
                     EXPECT_TRUE(
                         fs::is_regular_file(fs::symlink_status(m.DataFolder() / "FWoutput.txt")));
                 }},
        FaultRow{"ResultPlantedAsAFifo",
                 "`FWoutput.txt` planted as a FIFO after start-up: replaced",
                 nullptr,
                 [](FaultMatrix& m) {
                     ASSERT_EQ(::mkfifo((m.DataFolder() / "FWoutput.txt").c_str(), 0600), 0);
                 },
                 {kSent},
                 true,
                 kUpdated,
                 std::nullopt,
                 DialogEnd::kOk,
                 kUpdateWaits,
                 kUpdateMs,
                 [](FaultMatrix& m) {
                     EXPECT_TRUE(
                         fs::is_regular_file(fs::symlink_status(m.DataFolder() / "FWoutput.txt")));
                 }}
#endif
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(FaultRows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                             return info.param.name;
                         });

// The fault matrix in docs/promises.md is this table as the tests run it:
// every row rendered into its Markdown line, checked word for word, so the
// promise cannot drift from what is proven.

// Message and file texts in a table cell: control and non-ASCII bytes as
// \xHH, the cell separator escaped.
std::string CellText(const std::string& text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string cell;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F) {
            cell += "\\x";
            cell += kHex[c >> 4];
            cell += kHex[c & 0xF];
        } else if (c == '|') {
            cell += "\\|";
        } else {
            cell += static_cast<char>(c);
        }
    }
    return cell;
}

// UTF-8, spelled out so the source's own encoding does not matter.
constexpr char kEllipsis[] = "\xE2\x80\xA6";
constexpr char kTimes[] = "\xC3\x97";

// A message's first line; what follows it is left to the notes.
std::string MessageCell(const std::vector<std::string>& messages) {
    std::string cell;
    for (const std::string& message : messages) {
        if (!cell.empty()) cell += ", ";
        const std::size_t lineEnd = message.find('\n');
        cell += '"' + CellText(message.substr(0, lineEnd));
        if (lineEnd != std::string::npos) cell += kEllipsis;
        cell += '"';
    }
    return cell.empty() ? "none" : cell;
}

std::string EndCell(const FaultRow& row) {
    std::string cell;
    if (row.exitCode) cell = "exit code " + std::to_string(*row.exitCode) + ", ";
    switch (row.end) {
        case DialogEnd::kNone:
            return cell + "no dialog";
        case DialogEnd::kOk:
            return cell + "dialog OK";
        case DialogEnd::kOkByExit:
            return cell + "dialog OK (by Exit)";
    }
    return cell;
}

// Runs of three or more equal waits as "value × count".
std::string WaitsCell(const std::vector<std::uint32_t>& waits) {
    std::string cell;
    for (std::size_t i = 0; i < waits.size();) {
        std::size_t run = 1;
        while (i + run < waits.size() && waits[i + run] == waits[i]) ++run;
        const std::size_t shown = run >= 3 ? 1 : run;
        for (std::size_t k = 0; k < shown; ++k) {
            if (!cell.empty()) cell += ", ";
            cell += std::to_string(waits[i]);
        }
        if (run >= 3) cell += std::string(" ") + kTimes + " " + std::to_string(run);
        i += run;
    }
    return cell.empty() ? "none" : cell;
}

// Seconds with no trailing zeros: "20.8 s", "510 s", "0".
std::string TimeCell(std::uint64_t ms) {
    if (ms == 0) return "0";
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return std::to_string(ms / 1000) + (fraction.empty() ? "" : "." + fraction) + " s";
}

std::string MarkdownRow(const FaultRow& row) {
    const std::string cells[] = {
        row.fault,
        MessageCell(row.messages),
        row.upgradeOrdered ? "yes" : "no",
        row.result ? "`" + CellText(*row.result) + "`" : "none",
        EndCell(row),
        WaitsCell(row.waits),
        TimeCell(row.virtualMs),
    };
    std::string line = "|";
    for (const std::string& cell : cells) line += " " + cell + " |";
    return line;
}

// The lines of the first table under the heading, header and rule included.
std::vector<std::string> TableUnder(const fs::path& file, const std::string& heading) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> table;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("## ", 0) == 0) {
            if (inSection) break;
            inSection = line == heading;
            continue;
        }
        if (!inSection) continue;
        if (line.rfind("|", 0) == 0) {
            table.push_back(line);
        } else if (!table.empty()) {
            break;
        }
    }
    return table;
}

TEST(FaultMatrixDocs, PromisesShowEveryRowAsTheTestChecksIt) {
    std::vector<std::string> expected = {
        "| fault | messages shown | \"UPG\" | `FWoutput.txt` | end | waits (ms) | time |",
        "|---|---|---|---|---|---|---|",
    };
    for (const FaultRow& row : FaultRows()) expected.push_back(MarkdownRow(row));
    const std::vector<std::string> documented =
        TableUnder(fs::path(TESSIVON_SOURCE_DIR) / "docs" / "promises.md", "## The fault matrix");
#if defined(_WIN32)
    // The last rows need POSIX file kinds and limits and run only there; the
    // rows before them must still read as documented.
    ASSERT_GE(documented.size(), expected.size());
#else
    ASSERT_EQ(documented.size(), expected.size()) << "rows in the docs' fault matrix";
#endif
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(documented[i], expected[i]) << "line " << i + 1 << " of the fault matrix table";
    }
}

}  // namespace
