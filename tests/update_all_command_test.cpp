// `update --all` on the simulated platform: the printers behind the catalog
// are updated one after another through the update attempt, the others are
// left alone and said to be so, one failing printer does not stop the rest,
// and a file that is not the catalog's sends nothing.
#include "app/update_all_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/updates_command.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/program_fixture.h"
#include "tests/support/signed_fixtures.h"
#include "update/history.h"

namespace {

using namespace testing_support;
using platform::sim::PrinterFault;
using platform::sim::SimPrinter;

struct AnsweringTerminal : FakeTerminal {
    AnsweringTerminal() { answer = true; }
};

class UpdateAllTest : public ProgramTest {
public:  // for the case table
    UpdateAllTest() {
        services.printers = &simPrinters;
        system.configFolder = W("config");
        request.catalogFolder = W("catalog");
        request.json = true;
        fs::create_directories(WorkFolder() / "catalog");
        WriteFile(WorkFolder() / "catalog" / "catalog.json", Fixture("catalog.json"));
        WriteFile(WorkFolder() / "catalog" / "firmware.bin", Fixture("firmware.bin"));
    }
    void TrustKey(const std::string& text) {
        fs::create_directories(WorkFolder() / "config" / "trusted-keys");
        WriteFile(WorkFolder() / "config" / "trusted-keys" / "publisher.pub", text);
    }
    void WriteCatalogFile(const std::string& name, const std::string& bytes) {
        WriteFile(WorkFolder() / "catalog" / name, bytes);
    }
    void RemoveCatalogFile(const std::string& name) { fs::remove(WorkFolder() / "catalog" / name); }
    void WriteConfig(const std::string& text) {
        fs::create_directories(WorkFolder() / "config");
        WriteFile(WorkFolder() / "config" / "updater.conf", text);
    }
    int Run() { return UpdateAllPrinters(services, terminal, request); }
    nlohmann::json Document() const { return nlohmann::json::parse(terminal.out); }
    std::vector<HistoryEntry> History() { return HistoryFile(files, system).Read(); }
    static bool SentFirmware(const SimPrinter& printer) {
        return printer.Received().find("FRM") != std::string::npos;
    }

    UpdateAllRequest request;
    AnsweringTerminal terminal;
};

TEST_F(UpdateAllTest, UpdatesThePrintersBehindAndOneFailureStopsNoOther) {
    SimPrinter& behind = AddPrinter("Behind", "SIM0001", "E1.05");
    SimPrinter& breaking = AddPrinter("Breaks off", "SIM0002", "E2.9");
    breaking.Printer().fault = PrinterFault::kDisconnect;
    SimPrinter& current = AddPrinter("Current", "SIM0003", "E2.10");
    SimPrinter& other = AddPrinter("Other family", "SIM0004", "A9.00");
    SimPrinter& last = AddPrinter("Also behind", "SIM0005", "E2.09");
    request.json = false;

    EXPECT_EQ(Run(), kExitFailed) << terminal.err;
    ASSERT_EQ(terminal.questions.size(), 1u) << "one question for the whole plan";
    EXPECT_NE(terminal.questions[0].find("Update 3 printers?"), std::string::npos);
    EXPECT_TRUE(behind.UpgradeOrdered());
    EXPECT_FALSE(breaking.UpgradeOrdered());
    EXPECT_TRUE(last.UpgradeOrdered()) << "the printer after a failed one is still updated";
    EXPECT_FALSE(SentFirmware(current));
    EXPECT_FALSE(SentFirmware(other));
    EXPECT_NE(terminal.out.find("\"Current\" (serial SIM0003): up-to-date"), std::string::npos)
        << terminal.out;
    EXPECT_NE(terminal.out.find("\"Other family\" (serial SIM0004): no-firmware"),
              std::string::npos);

    const std::vector<HistoryEntry> history = History();
    ASSERT_EQ(history.size(), 3u) << "one line per printer updated or tried";
    EXPECT_EQ(history[0].serial, "SIM0001");
    EXPECT_EQ(history[0].outcome, kOutcomeUpdated);
    EXPECT_EQ(history[0].versionOffered, "E2.10");
    EXPECT_EQ(history[1].serial, "SIM0002");
    EXPECT_EQ(history[1].outcome, kOutcomeFailed);
    EXPECT_EQ(history[2].serial, "SIM0005");
    EXPECT_EQ(history[2].outcome, kOutcomeUpdated);
}

TEST_F(UpdateAllTest, AllWellIsExitZeroAndTheDocumentSaysEachPrinter) {
    AddPrinter("Behind", "SIM0001", "E1.05");
    AddPrinter("Current", "SIM0002", "E2.10");
    AddPrinter("Other family", "SIM0003", "A9.00");
    request.yes = true;
    ASSERT_EQ(Run(), kExitUpdated) << terminal.err;
    EXPECT_TRUE(terminal.questions.empty());
    const nlohmann::json document = Document();
    EXPECT_EQ(document["format"], 1);
    EXPECT_EQ(document["exit_code"], 0);
    ASSERT_EQ(document["printers"].size(), 3u);
    EXPECT_EQ(document["printers"][0]["outcome"], "updated");
    EXPECT_TRUE(document["printers"][0]["reason"].is_null());
    EXPECT_EQ(document["printers"][1]["outcome"], kActionUpToDate);
    EXPECT_EQ(document["printers"][2]["outcome"], kActionNoFirmware);
}

struct RefusalCase {
    const char* name;
    std::function<void(UpdateAllTest&)> arrange;
    int exitCode;
    const char* outcome;     // of the printer behind
    const char* reasonCode;  // nullptr: null
    const char* reasonPart;  // part of the printer's reason
};

class RefusalCaseTest : public UpdateAllTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalCaseTest, NothingIsSentOfAFileThatIsNotTheOneMeant) {
    const RefusalCase& c = GetParam();
    SimPrinter& behind = AddPrinter("Behind", "SIM0001", "E1.05");
    request.yes = true;
    c.arrange(*this);
    EXPECT_EQ(Run(), c.exitCode) << terminal.err;
    EXPECT_FALSE(SentFirmware(behind));
    EXPECT_FALSE(behind.UpgradeOrdered());
    const nlohmann::json printer = Document()["printers"][0];
    EXPECT_EQ(printer["outcome"], c.outcome);
    if (c.reasonCode == nullptr) {
        EXPECT_TRUE(printer["reason_code"].is_null()) << printer;
    } else {
        EXPECT_EQ(printer["reason_code"], c.reasonCode);
    }
    EXPECT_NE(printer["reason"].get<std::string>().find(c.reasonPart), std::string::npos)
        << printer;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalCaseTest,
    ::testing::Values(
        RefusalCase{"OneByteChanged",
                    [](UpdateAllTest& t) {
                        std::string firmware = Fixture("firmware.bin");
                        firmware[1000] = static_cast<char>(firmware[1000] ^ 1);
                        t.WriteCatalogFile("firmware.bin", firmware);
                    },
                    kExitFailed, kOutcomeRefused, "catalog-mismatch", "has the SHA-256"},
        RefusalCase{"OneByteMore",
                    [](UpdateAllTest& t) {
                        t.WriteCatalogFile("firmware.bin", Fixture("firmware.bin") + "x");
                    },
                    kExitFailed, kOutcomeRefused, "catalog-mismatch",
                    "holds 100001 bytes, the catalog says 100000"},
        // The catalog is signed and trusted; the firmware's own signature
        // is still asked for when the policy requires one.
        RefusalCase{"FirmwareUnsignedUnderThePolicy",
                    [](UpdateAllTest& t) {
                        t.TrustKey(Fixture("trusted.pub"));
                        t.WriteCatalogFile("catalog.json.minisig", Fixture("catalog.json.minisig"));
                        t.WriteConfig("require_signature = true\n");
                    },
                    kExitFailed, kOutcomeRefused, "signature-missing", "has no signature"},
        RefusalCase{"FirmwareFileMissing",
                    [](UpdateAllTest& t) { t.RemoveCatalogFile("firmware.bin"); }, kExitFailed,
                    kOutcomeRefused, "firmware-unreadable", "cannot open the firmware file"},
        RefusalCase{"PlanDeclined",
                    [](UpdateAllTest& t) {
                        t.request.yes = false;
                        t.terminal.answer = false;
                    },
                    kExitFailed, kOutcomeCancelled, "declined", "nothing was sent"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(UpdateAllTest, SignedFirmwareFromASignedCatalogIsUpdated) {
    SimPrinter& behind = AddPrinter("Behind", "SIM0001", "E1.05");
    TrustKey(Fixture("trusted.pub"));
    WriteCatalogFile("catalog.json.minisig", Fixture("catalog.json.minisig"));
    WriteCatalogFile("firmware.bin.minisig", Fixture("firmware.bin.minisig"));
    request.yes = true;
    ASSERT_EQ(Run(), kExitUpdated) << terminal.err;
    EXPECT_TRUE(behind.UpgradeOrdered());
    EXPECT_EQ(Document()["catalog"]["signature"], "verified");
    ASSERT_EQ(History().size(), 1u);
    EXPECT_EQ(History()[0].signature, kSignatureVerified);
}

TEST_F(UpdateAllTest, WithoutATerminalForTheQuestionNoPrinterIsAsked) {
    SimPrinter& behind = AddPrinter("Behind", "SIM0001", "E1.05");
    terminal.inputTerminal = false;
    EXPECT_EQ(Run(), kExitUsage);
    EXPECT_TRUE(terminal.questions.empty());
    EXPECT_TRUE(behind.Received().empty());
    EXPECT_EQ(Document()["reason_code"], "not-interactive");
    EXPECT_NE(terminal.err.find("pass --yes"), std::string::npos) << terminal.err;
}

TEST_F(UpdateAllTest, NoPrinterAttachedIsExitThree) {
    EXPECT_EQ(Run(), kExitNoPrinter);
    EXPECT_EQ(Document()["exit_code"], kExitNoPrinter);
    EXPECT_TRUE(Document()["printers"].empty());
}

}  // namespace
