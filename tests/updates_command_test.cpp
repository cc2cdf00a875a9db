// `updates` on the simulated platform: each attached printer set beside the
// catalog's newest firmware of its family, the catalog checked whole and,
// where keys are trusted, against its signature, and nothing sent but the
// question for the version.
#include "app/updates_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/printer_lookup.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/program_fixture.h"
#include "tests/support/signed_fixtures.h"

namespace {

using namespace testing_support;
using platform::sim::PrinterFault;
using platform::sim::SimPrinter;

// Shared fixture: a test lays out files under WorkFolder(), adds simulated printers, then calls
// Run() and reads terminal.out and terminal.err. The members are public because the arrange
// functions of CatalogCase work on it from outside the class.
class UpdatesTest : public ProgramTest {
public:  // for the case table
    // Both folders are given by relative name, yet the helpers below write beneath WorkFolder(),
    // so the two must lead to the same place. This fixture creates the config folder only in
    // TrustKey and WriteConfig; other tests run without either file.
    UpdatesTest() {
        services.printers = &simPrinters;
        system.configFolder = W("config");
        request.catalogFolder = W("catalog");
    }
    // The firmware file always goes beside the catalog, since a catalog naming a missing file is
    // refused. An empty signature writes no .minisig at all, which is the unsigned case, not a
    // signature with nothing in it.
    void PlaceCatalog(const std::string& catalog, const std::string& signature = "") {
        fs::create_directories(WorkFolder() / "catalog");
        WriteFile(WorkFolder() / "catalog" / "catalog.json", catalog);
        WriteFile(WorkFolder() / "catalog" / "firmware.bin", Fixture("firmware.bin"));
        if (!signature.empty()) {
            WriteFile(WorkFolder() / "catalog" / "catalog.json.minisig", signature);
        }
    }
    // Has to come after PlaceCatalog, which writes the files. Removing a name that does not exist
    // is no error, so a misspelt name would pass unnoticed here.
    void RemoveCatalogFile(const std::string& name) { fs::remove(WorkFolder() / "catalog" / name); }
    // The key always gets the same file name, so a test has one trusted key at a time.
    void TrustKey(const std::string& text) {
        fs::create_directories(WorkFolder() / "config" / "trusted-keys");
        WriteFile(WorkFolder() / "config" / "trusted-keys" / "publisher.pub", text);
    }
    void WriteConfig(const std::string& text) {
        fs::create_directories(WorkFolder() / "config");
        WriteFile(WorkFolder() / "config" / "updater.conf", text);
    }
    // Does not clear the terminal: a test that runs twice clears terminal.out itself before it
    // parses the second output.
    int Run() { return ShowUpdates(services, terminal, request); }
    // Each printer was asked its version at most: no firmware, no upgrade.
    bool OnlyAsked() const {
        // Looks only at printers put into the list below; one added through AddPrinter alone is
        // not checked, and an empty list passes.
        for (const SimPrinter* printer : printers) {
            if (printer->Received().find("FRM") != std::string::npos || printer->UpgradeOrdered())
                return false;
        }
        return true;
    }

    UpdatesRequest request;
    FakeTerminal terminal;
    // Not owned: these are addresses of what AddPrinter returned, kept in the order of adding,
    // which is also the order of the document's printers.
    std::vector<SimPrinter*> printers;
};

TEST_F(UpdatesTest, EachPrinterGetsTheActionOfItsFamilyAndVersion) {
    PlaceCatalog(Fixture("catalog.json"));
    printers.push_back(&AddPrinter("Behind", "SIM0001", "E1.05"));
    printers.push_back(&AddPrinter("Current", "SIM0002", "E2.10"));
    // One part more than E2.10 makes this version the newer one, so the printer counts as up to
    // date and is not told to go back.
    printers.push_back(&AddPrinter("Ahead", "SIM0003", "E2.10.1"));
    // The catalog's one firmware is of family E. A9.00 is not compared with E2.10 at all: another
    // family means no firmware, whichever number is higher.
    printers.push_back(&AddPrinter("Other family", "SIM0004", "A9.00"));
    printers.push_back(&AddPrinter("Held", "SIM0005", "E1.05"));
    // A printer that cannot be opened is never asked its version, so there is nothing to look up
    // and `available` stays null.
    printers.back()->Config().heldExclusively = true;
    printers.push_back(&AddPrinter("Silent", "SIM0006", "E1.05"));
    printers.back()->Printer().fault = PrinterFault::kSilent;
    request.json = true;

    // The held and the silent printer do not turn this into a failure: one printer with an update
    // waiting decides the code. The assertion stops here because the output of a failed run may
    // not parse.
    ASSERT_EQ(Run(), kExitUpdatesPending) << terminal.err;
    const nlohmann::json document = nlohmann::json::parse(terminal.out);
    EXPECT_EQ(document["format"], 1);
    EXPECT_EQ(document["exit_code"], kExitUpdatesPending);
    // No key is trusted in this test, so the missing signature is reported but does not refuse the
    // catalog.
    EXPECT_EQ(document["catalog"]["signature"], "unsigned");
    struct Expected {
        const char* name;
        const char* action;
        const char* available;  // nullptr: null
    } expected[] = {
        {"Behind", kActionUpdate, "E2.10"},   {"Current", kActionUpToDate, "E2.10"},
        {"Ahead", kActionUpToDate, "E2.10"},  {"Other family", kActionNoFirmware, nullptr},
        {"Held", kActionCannotOpen, nullptr}, {"Silent", kActionUnknownVersion, nullptr},
    };
    // Has to hold before the loop, which indexes the array by the expected rows and must not run
    // past its end.
    ASSERT_EQ(document["printers"].size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const nlohmann::json& printer = document["printers"][i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(printer["name"], expected[i].name);
        EXPECT_EQ(printer["action"], expected[i].action);
        // Null needs its own branch, because a null `const char*` cannot be compared as a JSON
        // string.
        if (expected[i].available == nullptr) {
            EXPECT_TRUE(printer["available"].is_null());
        } else {
            EXPECT_EQ(printer["available"], expected[i].available);
        }
    }
    // Index 4 is the held printer, the fifth one added.
    EXPECT_EQ(document["printers"][4]["reason"], "busy");
    EXPECT_TRUE(OnlyAsked());
}

TEST_F(UpdatesTest, TheTableSaysTheCatalogAndEscapesWhatThePrinterSays) {
    PlaceCatalog(Fixture("catalog.json"));
    // The name carries an escape sequence that would clear a real terminal, so printing it raw
    // would let a printer wipe the table.
    printers.push_back(&AddPrinter("Card \x1b[2J Printer", "SIM0001", "E1.05"));
    ASSERT_EQ(Run(), kExitUpdatesPending) << terminal.err;
    EXPECT_EQ(terminal.out.find('\x1b'), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("(1 firmware, unsigned)"), std::string::npos) << terminal.out;
    // The spaces are part of the check: each version is padded to eleven characters, five of text
    // and six of blank, so a changed column width fails here.
    EXPECT_NE(terminal.out.find("E1.05      E2.10      update"), std::string::npos) << terminal.out;
}

// The publisher's notes reach whoever decides: in the table below the
// printers and in each printer's object of the document.
TEST_F(UpdatesTest, TheCatalogsNotesAreShown) {
    std::string catalog = Fixture("catalog.json");
    // The last ']' closes the firmware list and the last '}' before it closes the list's final
    // entry. Inserting at that brace puts the notes inside the entry rather than beside the list.
    const std::size_t end = catalog.rfind('}', catalog.rfind(']'));
    ASSERT_NE(end, std::string::npos);
    catalog.insert(end, ", \"notes\": \"Fixes the \\u001b[2J jam sensor\"");
    PlaceCatalog(catalog);
    printers.push_back(&AddPrinter("Behind", "SIM0001", "E1.05"));
    ASSERT_EQ(Run(), kExitUpdatesPending) << terminal.err;
    // Matches only up to the escape character, so the test does not fix how that character is
    // drawn.
    EXPECT_NE(terminal.out.find("Notes for E2.10: Fixes the "), std::string::npos) << terminal.out;
    EXPECT_EQ(terminal.out.find('\x1b'), std::string::npos) << "escaped on a terminal";

    terminal.out.clear();
    request.json = true;
    ASSERT_EQ(Run(), kExitUpdatesPending);
    // In the document the notes come back unchanged after parsing: JSON's own escaping carries the
    // control character, so it is not replaced as on the terminal.
    EXPECT_EQ(nlohmann::json::parse(terminal.out)["printers"][0]["notes"],
              "Fixes the \x1b[2J jam sensor");
}

// A printer that says nothing is given up after the commands' own bound,
// not the protocol's minutes, and reported as silent; the printers beside
// it are still judged.
TEST_F(UpdatesTest, ASilentPrinterIsGivenUpAfterTheBoundAndSaidToBeSilent) {
    PlaceCatalog(Fixture("catalog.json"));
    // The silent printer comes first, so the second one is reached only if the run goes on after
    // giving up.
    printers.push_back(&AddPrinter("Silent", "SIM0001", "E1.05"));
    printers.back()->Printer().fault = PrinterFault::kSilent;
    printers.push_back(&AddPrinter("Behind", "SIM0002", "E1.05"));
    request.json = true;
    const std::uint64_t startMs = clock.NowMs();

    EXPECT_EQ(Run(), kExitUpdatesPending) << terminal.err;
    // Silence can be noticed as late as the end of a port wait already begun, hence one transfer
    // time-out on top of the bound. The last 1000 ms leave room for the rest of the run.
    EXPECT_LE(clock.NowMs() - startMs, kSilentPrinterBoundMs + platform::kTransferTimeoutMs + 1000)
        << "at most one port time-out past the bound";
    const nlohmann::json document = nlohmann::json::parse(terminal.out);
    EXPECT_EQ(document["printers"][0]["action"], kActionUnknownVersion);
    EXPECT_EQ(document["printers"][0]["reason"], "silent: the printer said nothing within 10 s");
    EXPECT_EQ(document["printers"][1]["action"], kActionUpdate);
}

// As `dnf check-update`: a detection script or a monitor acts on the code
// alone, and the document says the same.
struct ExitCase {
    // Also becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores, as GoogleTest demands.
    const char* name;
    // An empty second string stands for a printer that answers normally.
    std::vector<std::pair<const char*, const char*>> printers;  // version; "held" or "silent"
    int exitCode;
};

class ExitCaseTest : public UpdatesTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCaseTest, TheExitCodeSaysWhetherAnythingIsToBeDone) {
    PlaceCatalog(Fixture("catalog.json"));
    request.json = true;
    int serial = 0;
    for (const auto& [version, state] : GetParam().printers) {
        // Numbers start at 1 and follow three fixed zeros, giving SIM0001, SIM0002 and so on.
        ++serial;
        SimPrinter& printer = AddPrinter("Printer " + std::to_string(serial),
                                         "SIM000" + std::to_string(serial), version);
        // Wrapped in a std::string to compare the text; comparing the bare pointers would compare
        // addresses.
        if (std::string(state) == "held") printer.Config().heldExclusively = true;
        if (std::string(state) == "silent") printer.Printer().fault = PrinterFault::kSilent;
    }
    EXPECT_EQ(Run(), GetParam().exitCode) << terminal.err;
    EXPECT_EQ(nlohmann::json::parse(terminal.out)["exit_code"], GetParam().exitCode);
}

// The cases fix the precedence: an update waiting wins over a printer that could not be judged,
// and that wins over success. E2.10 beside a held E1.05 therefore fails, while having no printer
// at all is a success.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitCaseTest,
    ::testing::Values(
        ExitCase{"NoPrinter", {}, kExitUpdated},
        ExitCase{"CurrentOrOtherFamily", {{"E2.10", ""}, {"A9.00", ""}}, kExitUpdated},
        ExitCase{"OneBehind", {{"E2.10", ""}, {"E1.05", ""}}, kExitUpdatesPending},
        ExitCase{
            "OneBehindBesideABusyOne", {{"E1.05", ""}, {"E1.05", "held"}}, kExitUpdatesPending},
        ExitCase{"NoneBehindOneBusy", {{"E2.10", ""}, {"E1.05", "held"}}, kExitFailed},
        ExitCase{"NoneBehindOneSilent", {{"E2.10", ""}, {"E1.05", "silent"}}, kExitFailed}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// `arrange` gets the running test's fixture after its printer is added and before Run(), so it may
// change the request as well as the files.
struct CatalogCase {
    const char* name;
    std::function<void(UpdatesTest&)> arrange;
    int exitCode;
    const char* said;  // on stdout when the catalog was taken, else on stderr
};

class CatalogCaseTest : public UpdatesTest, public ::testing::WithParamInterface<CatalogCase> {};

TEST_P(CatalogCaseTest, TheCatalogIsTakenOnlyWhenItCanBeBelieved) {
    const CatalogCase& c = GetParam();
    // The printer is behind the fixture catalog on purpose: a catalog that is taken then gives
    // kExitUpdatesPending, and that code alone tells taken from refused below.
    printers.push_back(&AddPrinter("Card Printer 1", "SIM0001", "E1.05"));
    c.arrange(*this);
    EXPECT_EQ(Run(), c.exitCode) << terminal.out << terminal.err;
    const bool taken = c.exitCode == kExitUpdatesPending;
    const std::string& said = taken ? terminal.out : terminal.err;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    if (!taken) {
        // A refusal writes nothing to stdout, so a script reading it does not get half a table.
        // The empty Received() shows that the catalog is judged before any printer is asked.
        EXPECT_TRUE(terminal.out.empty()) << terminal.out;
        EXPECT_TRUE(printers[0]->Received().empty()) << "a refused catalog asks no printer";
    }
    EXPECT_TRUE(OnlyAsked());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogCaseTest,
    ::testing::Values(CatalogCase{"Missing", [](UpdatesTest&) {}, kExitFailed,
                                  "catalog.json: No such file or directory; nothing was sent"},
                      CatalogCase{"MalformedEntry",
                                  [](UpdatesTest& t) {
                                      // The file name leads out of the catalog folder, and two hex
                                      // digits are too few for a SHA-256 sum. Only the entry's
                                      // number, counted from 1, is expected in the message.
                                      t.PlaceCatalog(R"({"format": 1, "firmware": [{"family": "E",
                            "version": "E2.10", "file": "../firmware.bin", "size": 1,
                            "sha256": "00"}]})");
                                  },
                                  kExitFailed, "entry 1"},
                      CatalogCase{"NamesAMissingFile",
                                  [](UpdatesTest& t) {
                                      t.PlaceCatalog(Fixture("catalog.json"));
                                      t.RemoveCatalogFile("firmware.bin");
                                  },
                                  kExitFailed, "firmware.bin\" of version E2.10"},
                      CatalogCase{"NoneNamed",
                                  [](UpdatesTest& t) {
                                      // Neither the request nor a configuration names a folder
                                      // now, which is a usage error rather than a failed run.
                                      t.request.catalogFolder.clear();
                                      t.PlaceCatalog(Fixture("catalog.json"));
                                  },
                                  kExitUsage, "pass --catalog DIR"},
                      CatalogCase{"NamedByTheConfiguration",
                                  [](UpdatesTest& t) {
                                      t.request.catalogFolder.clear();
                                      t.WriteConfig("catalog = catalog\n");
                                      t.PlaceCatalog(Fixture("catalog.json"));
                                  },
                                  kExitUpdatesPending, "update"},
                      CatalogCase{"SignedByATrustedKey",
                                  [](UpdatesTest& t) {
                                      t.TrustKey(Fixture("trusted.pub"));
                                      t.PlaceCatalog(Fixture("catalog.json"),
                                                     Fixture("catalog.json.minisig"));
                                  },
                                  kExitUpdatesPending, "signature verified, key "},
                      CatalogCase{"UnsignedWhileKeysAreTrusted",
                                  [](UpdatesTest& t) {
                                      // The same unsigned catalog is accepted in the tests without
                                      // a key; one trusted key is enough to have it refused.
                                      t.TrustKey(Fixture("trusted.pub"));
                                      t.PlaceCatalog(Fixture("catalog.json"));
                                  },
                                  kExitFailed, "this machine trusts only signed catalogs"},
                      CatalogCase{"SignedByAnotherKey",
                                  [](UpdatesTest& t) {
                                      // The signature comes from a key other than the trusted one,
                                      // and the message has to say so instead of blaming the
                                      // content.
                                      t.TrustKey(Fixture("trusted.pub"));
                                      t.PlaceCatalog(Fixture("catalog.json"),
                                                     Fixture("catalog.json.other.minisig"));
                                  },
                                  kExitFailed, "which this machine does not trust"},
                      CatalogCase{"ChangedAfterSigning",
                                  [](UpdatesTest& t) {
                                      t.TrustKey(Fixture("trusted.pub"));
                                      std::string catalog = Fixture("catalog.json");
                                      // Five characters replace five, so the catalog stays well
                                      // formed and of the same length, and its signature is what
                                      // gives the change away.
                                      catalog.replace(catalog.find("E2.10"), 5, "E9.99");
                                      t.PlaceCatalog(catalog, Fixture("catalog.json.minisig"));
                                  },
                                  kExitFailed, "its signature does not match"},
                      CatalogCase{"MalformedConfiguration",
                                  [](UpdatesTest& t) {
                                      // A line without '=' is malformed. The run is refused
                                      // although the request already names the catalog folder, so
                                      // a broken configuration is not passed over.
                                      t.WriteConfig("catalog\n");
                                      t.PlaceCatalog(Fixture("catalog.json"));
                                  },
                                  kExitFailed, "updater.conf, line 1"}),
    [](const ::testing::TestParamInfo<CatalogCase>& info) { return info.param.name; });

}  // namespace
