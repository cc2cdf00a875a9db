// One printer and one firmware at every front door: the dialog, `update`,
// `updates` and `update --all` ask the printer through the one printer
// session, so each shows the same version, applies the same conditions and
// says a refusal in the same words. Each door differs only where it is
// meant to: the dialog installs what the calling program gave it, older or
// the same; a catalog's plan updates only a printer that is behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "app/printer_commands.h"
#include "app/update_all_command.h"
#include "app/updates_command.h"
#include "platform/dialog_description.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/program_fixture.h"
#include "tests/support/signed_fixtures.h"
#include "update/history.h"

namespace {

using namespace testing_support;

const std::string kName = "Card Printer 1";
constexpr char kOffer[] = "E2.10";  // the catalog's only entry

struct DoorCase {
    const char* name;
    const char* printerVersion;  // nullptr: the printer says nothing
    const char* shown;           // the version each door reports; nullptr: none
    // What each door decides: the history's reason code for the dialog and
    // `update`, the action for `updates`, the outcome for `update --all`.
    const char* dialog;
    const char* update;
    const char* updates;
    const char* updateAll;
    // The reason the dialog and `update` both record when they refuse.
    const char* refusal;
};

void PrintTo(const DoorCase& c, std::ostream* out) { *out << c.name; }

class FrontDoorsTest : public ProgramTest, public ::testing::WithParamInterface<DoorCase> {
protected:
    FrontDoorsTest() {
        services.printers = &simPrinters;
        fs::create_directories(WorkFolder() / "catalog");
        WriteFile(WorkFolder() / "catalog" / "catalog.json", Fixture("catalog.json"));
        WriteFile(WorkFolder() / "catalog" / "firmware.bin", Fixture("firmware.bin"));
        WriteFirmware("fw.bin", Fixture("firmware.bin"));
    }

    platform::sim::SimPrinter& Printer() {
        const DoorCase& c = GetParam();
        platform::sim::SimPrinter& printer =
            AddPrinter(kName, "SIM0001", c.printerVersion != nullptr ? c.printerVersion : "E1.05");
        if (c.printerVersion == nullptr)
            printer.Printer().fault = platform::sim::PrinterFault::kSilent;
        return printer;
    }
    // The dialog and `update` record their decision, the version they read
    // and, for a refusal, the same words.
    void ExpectRecorded(const char* decision) {
        const DoorCase& c = GetParam();
        const std::vector<HistoryEntry> lines = HistoryFile(files, system).Read();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].reasonCode, decision);
        EXPECT_EQ(lines[0].versionBefore, c.shown != nullptr ? c.shown : "");
        if (c.refusal != nullptr && lines[0].outcome == kOutcomeRefused) {
            EXPECT_EQ(lines[0].reason, c.refusal);
        }
    }
    nlohmann::json Document() { return nlohmann::json::parse(terminal.out); }

    FakeTerminal terminal;
};

TEST_P(FrontDoorsTest, Dialog) {
    const DoorCase& c = GetParam();
    Printer();
    WriteHandOffFor(kName);
    WriteUpdateFile(std::string(kOffer) + "\r\nfw.bin\r\n");
    dialogs.QueueCommand(platform::control::kUpdate);
    dialogs.QueueCommand(platform::control::kExit);
    RunProgram();
    ExpectRecorded(c.dialog);
}

TEST_P(FrontDoorsTest, Update) {
    const DoorCase& c = GetParam();
    Printer();
    UpdateRequest request;
    request.printerName = W(kName);
    request.firmwareFile = W("fw.bin");
    request.offer = kOffer;
    request.yes = true;
    UpdatePrinter(services, terminal, request);
    ExpectRecorded(c.update);
}

TEST_P(FrontDoorsTest, Updates) {
    const DoorCase& c = GetParam();
    Printer();
    UpdatesRequest request;
    request.catalogFolder = W("catalog");
    request.json = true;
    ShowUpdates(services, terminal, request);
    const nlohmann::json printer = Document()["printers"][0];
    EXPECT_EQ(printer["action"], c.updates) << printer;
    EXPECT_EQ(printer["installed"], c.shown != nullptr ? nlohmann::json(c.shown) : nullptr);
}

TEST_P(FrontDoorsTest, UpdateAll) {
    const DoorCase& c = GetParam();
    Printer();
    UpdateAllRequest request;
    request.catalogFolder = W("catalog");
    request.json = true;
    request.yes = true;
    UpdateAllPrinters(services, terminal, request);
    const nlohmann::json printer = Document()["printers"][0];
    EXPECT_EQ(printer["outcome"], c.updateAll) << printer;
    EXPECT_EQ(printer["installed"], c.shown != nullptr ? nlohmann::json(c.shown) : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrontDoorsTest,
    ::testing::Values(
        DoorCase{"Behind", "E1.05", "E1.05", "updated", "updated", "update", "updated", nullptr},
        // Reported in lower case: read as the dialog shows it, so the
        // catalog knows its family and `update` knows its version.
        DoorCase{"BehindInLowerCase", "e1.05", "E1.05", "updated", "updated", "update", "updated",
                 nullptr},
        DoorCase{"SameInLowerCase", "e2.10", "E2.10", "updated", "same-version", "up-to-date",
                 "up-to-date",
                 "firmware E2.10 is the version the printer runs (E2.10); pass --allow-reinstall "
                 "to install it again"},
        DoorCase{"Newer", "E3.00", "E3.00", "updated", "older-version", "up-to-date", "up-to-date",
                 "firmware E2.10 is older than the printer's E3.00; pass --allow-older to install "
                 "it anyway"},
        DoorCase{"OtherFamily", "A1.00", "A1.00", "wrong-family", "wrong-family", "no-firmware",
                 "no-firmware",
                 "wrong firmware: version E2.10 is not for this printer's family (it reports "
                 "A1.00)"},
        DoorCase{"Silent", nullptr, nullptr, "version-unreported", "version-unreported",
                 "unknown-version", "unknown-version",
                 "the printer did not report its firmware version"}),
    [](const ::testing::TestParamInfo<DoorCase>& info) { return info.param.name; });

}  // namespace
