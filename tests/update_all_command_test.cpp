// `update --all` on the simulated platform: the printers behind the catalog
// are updated through the update attempt, several at once, the others are
// left alone and said to be so, one failing printer does not stop the rest,
// a file that is not the catalog's sends nothing, and a stop from outside
// leaves each printer said and recorded where it stands.
#include "app/update_all_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/updates_command.h"
#include "platform/forwarding_printers.h"
#include "platform/portable/stop_coordinator.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/program_fixture.h"
#include "tests/support/signed_fixtures.h"
#include "update/history.h"

namespace {

using namespace testing_support;
using platform::sim::PrinterFault;
using platform::sim::SimPrinter;

// Says yes to the question about the plan, so a test that leaves `request.yes` unset still gets
// its printers updated. A test that wants a refusal sets `answer` back to false before the run.
struct AnsweringTerminal : FakeTerminal {
    AnsweringTerminal() { answer = true; }
};

// Sets the stage for the runs: a catalog folder with the catalog and its firmware, printers added
// by each test, and one terminal that collects what is said. The terminal is not emptied between
// runs, so a test that runs twice clears `terminal.out` or `terminal.err` itself before it reads
// them again.
class UpdateAllTest : public ProgramTest {
public:  // for the case table
    // The config folder is named here but not created: without TrustKey or WriteConfig a run has
    // no trusted key and no settings, and its plan calls the catalog unsigned. JSON output is the
    // default because most checks read Document(); tests that look for plain lines turn it off.
    UpdateAllTest() {
        services.printers = &simPrinters;
        system.configFolder = W("config");
        request.catalogFolder = W("catalog");
        request.json = true;
        fs::create_directories(WorkFolder() / "catalog");
        WriteFile(WorkFolder() / "catalog" / "catalog.json", Fixture("catalog.json"));
        WriteFile(WorkFolder() / "catalog" / "firmware.bin", Fixture("firmware.bin"));
    }
    // Has to come before Run(), together with the catalog's signature file, for a catalog to count
    // as verified.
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
    // Parses the whole of `terminal.out`, and the parser throws on empty text as well as on
    // anything after the first value. Each call thus also checks that the run printed one document
    // and nothing else.
    nlohmann::json Document() const { return nlohmann::json::parse(terminal.out); }
    std::vector<HistoryEntry> History() { return HistoryFile(files, system).Read(); }
    // Makes the checks independent of the order in which printers finished. A second line for the
    // same serial would replace the first here, so tests also compare the size of History(). The
    // move is harmless to the key: std::move only casts, and the key is read before the assignment
    // empties the entry.
    std::map<std::string, HistoryEntry> HistoryBySerial() {
        std::map<std::string, HistoryEntry> lines;
        for (HistoryEntry& entry : History()) lines[entry.serial] = std::move(entry);
        return lines;
    }
    // Tells a printer that was sent firmware from one that was only asked for its version. Where a
    // test means that a printer was not spoken to at all, it checks that Received() is empty
    // instead.
    static bool SentFirmware(const SimPrinter& printer) {
        return printer.Received().find("FRM") != std::string::npos;
    }

    UpdateAllRequest request;
    AnsweringTerminal terminal;
};

// The catalog offers E2.10 for family E. Versions are compared by number and not as text: E2.9 and
// E2.09 are both behind E2.10, although "E2.9" sorts after it as a string. With E1.05 that makes
// three printers in the plan; E2.10 is current and A9.00 has no firmware in the catalog.
TEST_F(UpdateAllTest, UpdatesThePrintersBehindAndOneFailureStopsNoOther) {
    SimPrinter& behind = AddPrinter("Behind", "SIM0001", "E1.05");
    SimPrinter& breaking = AddPrinter("Breaks off", "SIM0002", "E2.9");
    breaking.Printer().fault = PrinterFault::kDisconnect;
    SimPrinter& current = AddPrinter("Current", "SIM0003", "E2.10");
    SimPrinter& other = AddPrinter("Other family", "SIM0004", "A9.00");
    SimPrinter& last = AddPrinter("Also behind", "SIM0005", "E2.09");
    request.json = false;
    // Two jobs for three planned printers, so one of them has to begin after another has ended,
    // which is how the run shows that a failure does not use up a place.
    request.jobs = 2;

    EXPECT_EQ(Run(), kExitFailed) << terminal.err;
    ASSERT_EQ(terminal.questions.size(), 1u) << "one question for the whole plan";
    EXPECT_NE(terminal.questions[0].find("Update 3 printers from the catalog "), std::string::npos);
    EXPECT_NE(terminal.questions[0].find("catalog, unsigned? [y/N]"), std::string::npos)
        << terminal.questions[0];
    EXPECT_TRUE(behind.UpgradeOrdered());
    // The connection breaks before the upgrade is ordered, so this printer counts as failed and
    // not as updated.
    EXPECT_FALSE(breaking.UpgradeOrdered());
    EXPECT_TRUE(last.UpgradeOrdered()) << "the printer after a failed one is still updated";
    EXPECT_FALSE(SentFirmware(current));
    EXPECT_FALSE(SentFirmware(other));
    EXPECT_NE(terminal.out.find("\"Current\" (serial SIM0003): up-to-date"), std::string::npos)
        << terminal.out;
    EXPECT_NE(terminal.out.find("\"Other family\" (serial SIM0004): no-firmware"),
              std::string::npos);

    // The printers run at once: their lines come in the order they ended.
    const std::map<std::string, HistoryEntry> history = HistoryBySerial();
    // Counted on the raw list, because the map would hide a printer recorded twice. The current
    // printer and the one of another family leave no line.
    ASSERT_EQ(History().size(), 3u) << "one line per printer updated or tried";
    EXPECT_EQ(history.at("SIM0001").outcome, kOutcomeUpdated);
    EXPECT_EQ(history.at("SIM0001").versionOffered, "E2.10");
    EXPECT_EQ(history.at("SIM0002").outcome, kOutcomeFailed);
    EXPECT_EQ(history.at("SIM0005").outcome, kOutcomeUpdated);
}

// --quiet silences progress and success only: a script that runs quietly
// must still learn, on standard error, which printer failed and why.
TEST_F(UpdateAllTest, FailuresAreSaidOnStandardErrorEvenWhenQuiet) {
    AddPrinter("Behind", "SIM0001", "E1.05");
    SimPrinter& breaking = AddPrinter("Breaks off", "SIM0002", "E2.9");
    breaking.Printer().fault = PrinterFault::kDisconnect;
    SimPrinter& held = AddPrinter("Held", "SIM0003", "E1.05");
    // This printer cannot be opened, so it fails earlier than the one that breaks off and with an
    // outcome of its own. Both kinds of failure have to reach standard error.
    held.Config().heldExclusively = true;
    request.json = false;
    request.quiet = true;
    request.yes = true;

    EXPECT_EQ(Run(), kExitFailed);
    EXPECT_EQ(terminal.out, "");
    EXPECT_NE(terminal.err.find("tessivon-updater: \"Breaks off\" (serial SIM0002): failed"),
              std::string::npos)
        << terminal.err;
    EXPECT_NE(terminal.err.find("tessivon-updater: \"Held\" (serial SIM0003): cannot-open"),
              std::string::npos)
        << terminal.err;
    EXPECT_EQ(terminal.err.find("SIM0001"), std::string::npos) << "success stays quiet";
}

// A run can be limited: to printers named by installed name or serial, to
// a family; a printer named but not attached stops the run before any
// printer is asked.
TEST_F(UpdateAllTest, TheRunTakesOnlyThePrintersChosen) {
    SimPrinter& first = AddPrinter("First", "SIM0001", "E1.05");
    // Has no installed name, so its serial is the one way to choose it.
    SimPrinter& unqueued = AddPrinter("", "SIM0002", "E1.05");
    SimPrinter& third = AddPrinter("Third", "SIM0003", "E1.05");
    SimPrinter& otherFamily = AddPrinter("Other family", "SIM0004", "A1.00");
    request.yes = true;

    // The first printer is named twice and the second by serial: three entries, two printers. The
    // document's size of 2 below shows that a repeated name does not update a printer twice.
    request.printers = {W("First"), W("SIM0002"), W("First")};
    ASSERT_EQ(Run(), kExitUpdated) << terminal.err;
    EXPECT_TRUE(first.UpgradeOrdered());
    EXPECT_TRUE(unqueued.UpgradeOrdered());
    EXPECT_FALSE(SentFirmware(third));
    EXPECT_EQ(Document()["printers"].size(), 2u) << "each printer once, only those named";

    terminal.out.clear();
    request.printers.clear();
    // The family alone now chooses, and the one printer of family A has no firmware in the
    // catalog. A run with nothing to update still ends with the code for success.
    request.family = 'A';
    ASSERT_EQ(Run(), kExitUpdated) << terminal.err;
    EXPECT_FALSE(SentFirmware(third));
    ASSERT_EQ(Document()["printers"].size(), 1u);
    EXPECT_EQ(Document()["printers"][0]["serial"], "SIM0004");
    EXPECT_EQ(Document()["printers"][0]["outcome"], kActionNoFirmware);

    terminal.out.clear();
    request.family.reset();
    // The attached printer stands first in the list, so a run that updated as it went through the
    // names would already have sent it firmware before it met the missing one.
    request.printers = {W("Third"), W("Not attached")};
    EXPECT_EQ(Run(), kExitNoPrinter);
    EXPECT_FALSE(SentFirmware(third)) << "nothing is sent when a named printer is missing";
    EXPECT_EQ(Document()["reason_code"], "printer-not-found");
    EXPECT_NE(terminal.err.find("\"Not attached\""), std::string::npos) << terminal.err;
    EXPECT_FALSE(SentFirmware(otherFamily));
}

// The document lists the printers in the order they were added, whatever became of them, so the
// checks go by index. A printer left alone is no failure: the exit code stays 0.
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
    // A plain success carries null here, so a reader of the document can take any text in `reason`
    // as something to look at.
    EXPECT_TRUE(document["printers"][0]["reason"].is_null());
    EXPECT_EQ(document["printers"][1]["outcome"], kActionUpToDate);
    EXPECT_EQ(document["printers"][2]["outcome"], kActionNoFirmware);
}

// One way for an update to end before anything is sent, with what the document must then say about
// the printer. `arrange` gets the fixture itself, which is why the fixture's members are public.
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
    // Runs after the defaults are set, so that a case can take them back, as the declined plan
    // does with `yes`.
    c.arrange(*this);
    EXPECT_EQ(Run(), c.exitCode) << terminal.err;
    EXPECT_FALSE(SentFirmware(behind));
    EXPECT_FALSE(behind.UpgradeOrdered());
    // Copies the entry out: the document is a temporary that is gone at the end of this statement.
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
    ::testing::Values(RefusalCase{"OneByteChanged",
                                  [](UpdateAllTest& t) {
                                      std::string firmware = Fixture("firmware.bin");
                                      // Flips the lowest bit of one byte. The file keeps its
                                      // 100000 bytes, so the check of the size passes and the
                                      // SHA-256 alone can tell the difference.
                                      firmware[1000] = static_cast<char>(firmware[1000] ^ 1);
                                      t.WriteCatalogFile("firmware.bin", firmware);
                                  },
                                  kExitFailed, kOutcomeRefused, "catalog-mismatch",
                                  "has the SHA-256"},
                      RefusalCase{"PlanDeclined",
                                  [](UpdateAllTest& t) {
                                      // Takes back the `yes` set by the test, as otherwise no
                                      // question would be asked and the terminal's no would never
                                      // be heard.
                                      t.request.yes = false;
                                      t.terminal.answer = false;
                                  },
                                  kExitFailed, kOutcomeCancelled, "declined", "nothing was sent"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The signed catalog pins the file's size and SHA-256: a file that matches
// them is signed by the catalog's key, so a policy that requires signatures
// needs no signature file of its own, and `updates` promised no more.
TEST_F(UpdateAllTest, FirmwarePinnedByASignedCatalogCountsAsSigned) {
    SimPrinter& behind = AddPrinter("Behind", "SIM0001", "E1.05");
    TrustKey(Fixture("trusted.pub"));
    // Only the catalog gets a signature file. There is none for firmware.bin, so with
    // `require_signature` on, the update can succeed only on the strength of the catalog's
    // signature.
    WriteCatalogFile("catalog.json.minisig", Fixture("catalog.json.minisig"));
    WriteConfig("require_signature = true\n");
    request.yes = true;
    ASSERT_EQ(Run(), kExitUpdated) << terminal.err << terminal.out;
    EXPECT_TRUE(behind.UpgradeOrdered());
    const std::vector<HistoryEntry> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].signature, "verified");
    // The history names the catalog's key as the one that vouches for the firmware.
    EXPECT_EQ(history[0].signatureKeyId, Document()["catalog"]["signature_key_id"]);

    // A file that is not the catalog's is still refused before a byte goes.
    std::string changed = Fixture("firmware.bin");
    // Again a change that keeps the size. The printer is planned a second time although it was
    // just updated, because the simulated printer goes on reporting E1.05 unless
    // `versionAfterUpgrade` is set.
    changed[10] = static_cast<char>(changed[10] ^ 1);
    WriteCatalogFile("firmware.bin", changed);
    terminal.out.clear();
    EXPECT_EQ(Run(), kExitFailed);
    EXPECT_EQ(Document()["printers"][0]["reason_code"], "catalog-mismatch");
}

// The plan is the run: a catalog whose file is missing or of another size
// is refused whole, naming the file, before any printer is asked.
TEST_F(UpdateAllTest, ACatalogWhoseFileIsNotAsItSaysIsRefusedNamingIt) {
    SimPrinter& behind = AddPrinter("Behind", "SIM0001", "E1.05");
    request.yes = true;
    request.json = false;
    // The cases share one folder and run in this order: the first removes the firmware file, the
    // second writes it anew with one byte added, 100000 + 1 = 100001.
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* said;
    } cases[] = {
        {"missing", [this] { RemoveCatalogFile("firmware.bin"); },
         "firmware.bin\" of version E2.10"},
        {"one byte more",
         [this] { WriteCatalogFile("firmware.bin", Fixture("firmware.bin") + "x"); },
         "holds 100001 bytes, the catalog says 100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Without this the second case could find its text among the messages of the first.
        terminal.err.clear();
        EXPECT_EQ(Run(), kExitFailed);
        EXPECT_NE(terminal.err.find(c.said), std::string::npos) << terminal.err;
        // Stricter than SentFirmware(): not even the question for the version may have gone out,
        // which shows that the files are checked before the printers.
        EXPECT_TRUE(behind.Received().empty()) << "no printer is asked";
    }
}

// Here the firmware has a signature file of its own beside the catalog's, and no policy asks for
// it. The history then says verified as well.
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

// `yes` is unset and nobody can be asked, so the run ends as a usage error before it opens a
// printer. The JSON document is printed all the same, with the reason a script can act on.
TEST_F(UpdateAllTest, WithoutATerminalForTheQuestionNoPrinterIsAsked) {
    SimPrinter& behind = AddPrinter("Behind", "SIM0001", "E1.05");
    terminal.inputTerminal = false;
    EXPECT_EQ(Run(), kExitUsage);
    EXPECT_TRUE(terminal.questions.empty());
    EXPECT_TRUE(behind.Received().empty());
    EXPECT_EQ(Document()["reason_code"], "not-interactive");
    EXPECT_NE(terminal.err.find("pass --yes"), std::string::npos) << terminal.err;
}

// A run that finds nothing to do still prints its document, with an empty list rather than none.
TEST_F(UpdateAllTest, NoPrinterAttachedIsExitThree) {
    EXPECT_EQ(Run(), kExitNoPrinter);
    EXPECT_EQ(Document()["exit_code"], kExitNoPrinter);
    EXPECT_TRUE(Document()["printers"].empty());
}

// The simulator's printers, counting the ports open at once. Once armed,
// the `held` printer's writes wait until the `awaited` printer's port is
// closed (its attempt is past "UPG"), for 5 s at most in all.
class HeldPrinters : public platform::ForwardingPrinterDirectory {
public:
    // `held` and `awaited` are serials, compared with the serial of each printer as its port is
    // opened.
    HeldPrinters(platform::IPrinterDirectory& inner, std::u16string held, std::u16string awaited)
        : ForwardingPrinterDirectory(inner),
          m_held(std::move(held)),
          m_awaited(std::move(awaited)) {}

    // Until this is called, writes pass freely and a closing port is only counted. Armed from the
    // start, the awaited printer's port would already count as closed after its version was read,
    // and the held printer would later not wait at all.
    void Arm() { m_armed = true; }
    bool HeldTooLong() const { return m_heldTooLong; }
    // Read without the lock, so it is meant for after the run has returned.
    int MostOpen() const { return m_mostOpen; }

protected:
    std::unique_ptr<platform::IPrinterPort> Wrap(
        std::unique_ptr<platform::IPrinterPort> port,
        const platform::AttachedPrinter& printer) override {
        // Ports are opened from several threads, so the count and its peak change under one lock.
        // Two opened, one closed, one opened gives 1, 2, 1, 2 and a peak of 2. Counting does not
        // depend on Arm(), so the ports opened to read versions are in it too.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_mostOpen = std::max(m_mostOpen, ++m_open);
        return std::make_unique<Port>(*this, std::move(port), printer.serial);
    }

private:
    class Port : public platform::ForwardingPrinterPort {
    public:
        Port(HeldPrinters& owner, std::unique_ptr<platform::IPrinterPort> inner,
             std::u16string serial)
            : ForwardingPrinterPort(std::move(inner)),
              m_owner(owner),
              m_serial(std::move(serial)) {}
        // Closing the awaited printer's port after Arm() is what lets the held printer go on. The
        // flag is set under the lock, so a thread that is just about to wait cannot miss it.
        ~Port() override {
            const std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            --m_owner.m_open;
            if (m_owner.m_armed && m_serial == m_owner.m_awaited) m_owner.m_awaitedClosed = true;
            m_owner.m_changed.notify_all();
        }
        platform::Status Write(const void* buffer, std::uint32_t length,
                               std::uint32_t& accepted) override {
            // The wait gives up the lock while it sleeps; otherwise the awaited port could not be
            // closed, as its destructor needs the same lock. The lock is also gone before the
            // write is passed on, so a slow write holds up no other port. Once the flag is set,
            // later writes go straight through.
            if (m_owner.m_armed && m_serial == m_owner.m_held) {
                std::unique_lock<std::mutex> lock(m_owner.m_mutex);
                if (!m_owner.m_changed.wait_for(lock, std::chrono::seconds(5),
                                                [this] { return m_owner.m_awaitedClosed; })) {
                    // Held once: a run that never gets to the other printer
                    // goes on (and fails the test) at once from here.
                    m_owner.m_heldTooLong = true;
                    m_owner.m_awaitedClosed = true;
                }
            }
            return Inner().Write(buffer, length, accepted);
        }

    private:
        // The ports refer back to the directory, which therefore has to outlive them.
        HeldPrinters& m_owner;
        std::u16string m_serial;
    };

    const std::u16string m_held, m_awaited;
    // Atomic because it is set from the terminal's callback and read by the ports' threads before
    // they take the lock. `m_awaitedClosed`, `m_open` and `m_mostOpen` are plain and change only
    // under `m_mutex`.
    std::atomic<bool> m_armed{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_awaitedClosed = false;
    std::atomic<bool> m_heldTooLong{false};
    int m_open = 0;
    int m_mostOpen = 0;
};

// The slow printer's first write after the plan waits for the quick one to finish. With one
// printer at a time that wait would run its full 5 s and set HeldTooLong(). `yes` must stay unset
// here, because the question about the plan is the moment at which the directory is armed.
TEST_F(UpdateAllTest, APrinterThatKeepsItsThreadWaitingHoldsUpNoOtherAndJobsBoundThem) {
    SimPrinter& slow = AddPrinter("Slow", "SIM0001", "E1.05");
    SimPrinter& quick = AddPrinter("Quick", "SIM0002", "E1.05");
    SimPrinter& third = AddPrinter("Third", "SIM0003", "E1.05");
    HeldPrinters held(simPrinters, u"SIM0001", u"SIM0002");
    services.printers = &held;
    // Armed once the versions are asked and the plan stands.
    terminal.whileAsked = [&held] { held.Arm(); };
    // Fewer jobs than printers: the third may open its port only when one of the other two has
    // closed theirs.
    request.jobs = 2;

    ASSERT_EQ(Run(), kExitUpdated) << terminal.err;
    EXPECT_FALSE(held.HeldTooLong()) << "the first printer's wait kept the second from its update";
    EXPECT_EQ(held.MostOpen(), 2) << "two printers at once, never three";
    for (const SimPrinter* printer : {&slow, &quick, &third}) {
        EXPECT_TRUE(printer->UpgradeOrdered());
    }
    EXPECT_EQ(History().size(), 3u);
}

TEST_F(UpdateAllTest, VerifyReadsEachUpdatedPrintersVersionAgain) {
    SimPrinter& takes = AddPrinter("Takes it", "SIM0001", "E1.05");
    // Makes this printer report the new version after its restart. The next one is left without it
    // and so goes on reporting E1.05.
    takes.Printer().versionAfterUpgrade = "E2.10";
    AddPrinter("Keeps its own", "SIM0002", "E1.05");
    AddPrinter("Current", "SIM0003", "E2.10");
    request.yes = true;
    request.verify = true;
    request.jobs = 2;

    ASSERT_EQ(Run(), kExitFailed) << "a printer not verified fails the run";
    const nlohmann::json printers = Document()["printers"];
    ASSERT_EQ(printers.size(), 3u);
    EXPECT_EQ(printers[0]["verified"], true);
    EXPECT_EQ(printers[0]["verified_version"], "E2.10");
    EXPECT_EQ(printers[0]["reason_code"], "updated");
    EXPECT_EQ(printers[1]["verified"], false);
    EXPECT_EQ(printers[1]["verified_version"], "E1.05");
    // The outcome stays "updated", since the firmware was sent and the upgrade ordered; the reason
    // code and the exit code carry the failed check.
    EXPECT_EQ(printers[1]["outcome"], "updated");
    EXPECT_EQ(printers[1]["reason_code"], "not-verified");
    EXPECT_NE(terminal.err.find("\"Keeps its own\" (serial SIM0002): updated: not verified: "
                                "after its restart the printer reports E1.05, not E2.10"),
              std::string::npos)
        << terminal.err;
    EXPECT_TRUE(printers[2]["verified"].is_null()) << "a printer left alone is not verified";
    const std::map<std::string, HistoryEntry> history = HistoryBySerial();
    EXPECT_EQ(history.at("SIM0001").verifiedVersion, std::optional<std::string>("E2.10"));
    // The history keeps the version that was read, even where it is not the one offered.
    EXPECT_EQ(history.at("SIM0002").verifiedVersion, std::optional<std::string>("E1.05"));
}

// Memory runs out in the first printer's restart wait, once "UPG" went out.
class OutOfMemoryInRestartWait : public platform::IClock {
public:
    explicit OutOfMemoryInRestartWait(platform::IClock& inner) : m_inner(inner) {}
    void Sleep(std::uint32_t ms) override {
        // The wait is known by its length, so a change to the program's restart wait has to be
        // made here too. The exchange returns the old value: the first such sleep throws, later
        // ones pass through. Other sleeps leave the flag alone.
        if (ms == 20000 && !m_thrown.exchange(true)) throw std::bad_alloc();
        m_inner.Sleep(ms);
    }
    std::uint64_t NowMs() const override { return m_inner.NowMs(); }

private:
    platform::IClock& m_inner;
    std::atomic<bool> m_thrown{false};
};

TEST_F(UpdateAllTest, AFailureThatBreaksTheRunOffEndsItAsAStopWould) {
    SimPrinter& first = AddPrinter("First", "SIM0001", "E1.05");
    SimPrinter& second = AddPrinter("Second", "SIM0002", "E1.05");
    AddPrinter("Current", "SIM0003", "E2.10");
    request.yes = true;
    // With a single job the second printer cannot have begun when the first one's wait throws, so
    // its outcome is certain.
    request.jobs = 1;
    OutOfMemoryInRestartWait failing(clock);
    services.clock = &failing;

    ASSERT_EQ(Run(), kExitFailed) << terminal.err;
    EXPECT_TRUE(first.UpgradeOrdered());
    EXPECT_FALSE(SentFirmware(second)) << "no printer begins after the run broke off";
    EXPECT_NE(terminal.err.find("the update of the printers broke off: not enough memory"),
              std::string::npos)
        << terminal.err;
    EXPECT_NE(terminal.err.find("(serial SIM0001): interrupted: the printer took firmware E2.10"),
              std::string::npos)
        << terminal.err;

    const std::map<std::string, HistoryEntry> history = HistoryBySerial();
    ASSERT_EQ(History().size(), 2u) << "one line per planned printer";
    EXPECT_EQ(history.at("SIM0001").outcome, kOutcomeUpdated);
    // "UPG" was already out, so the printer counts as updated; the reason code tells that the run
    // did not see it through.
    EXPECT_EQ(history.at("SIM0001").reasonCode, "interrupted");
    EXPECT_EQ(history.at("SIM0002").outcome, kOutcomeInterrupted);
    const nlohmann::json document = Document();
    EXPECT_EQ(document["exit_code"], kExitFailed);
    ASSERT_EQ(document["printers"].size(), 3u);
    EXPECT_EQ(document["printers"][0]["outcome"], "updated");
    EXPECT_EQ(document["printers"][1]["outcome"], "interrupted");
    EXPECT_EQ(document["printers"][2]["outcome"], kActionUpToDate);
}

// Thrown where a stop would end the process, so that the test gets control back. It is caught in
// the thread that called Stop(), since an exception leaving a std::thread would end the test
// program.
struct ProcessEnded {};
// Thrown where a thread would be parked after a stop. Unlike ProcessEnded it leaves Run() itself,
// and the tests expect it there.
struct Parked {};
// 143, the code the tests hand to Stop() and then look for in the document and at the end of the
// process.
constexpr int kStopCode = 128 + 15;

// Two printers at once: the first to reach the wait before its checksum
// answer goes on to "UPG" and its restart wait, where the stop comes; the
// other is held in that wait until the stop has begun.
class StopInRestartWait : public platform::IClock {
public:
    StopInRestartWait(platform::IClock& inner, platform::portable::StopCoordinator& stops)
        : m_inner(inner), m_stops(stops) {}

    void Sleep(std::uint32_t ms) override {
        // The first thread to come here finds `m_onePassed` false, sets it and goes on; the second
        // finds it set and waits. The wait gives up the lock, so the first can report the stop,
        // and its limit of 10 s keeps a failing run from hanging.
        if (ms == kBeforeChecksumMs) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_onePassed) {
                m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_stopped; });
            }
            m_onePassed = true;
        }
        // The stop comes from a thread of its own, as one from outside would, and is joined.
        // `m_stopped` is therefore set only when Stop() is through, and the other printer wakes to
        // find the stop already made. `m_mutex` is not held meanwhile.
        if (ms == kRestartWaitMs) {
            std::thread([this] {
                try {
                    m_stops.Stop(kStopCode);
                } catch (const ProcessEnded&) {
                }
            }).join();
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
            m_changed.notify_all();
        }
        m_inner.Sleep(ms);
    }
    std::uint64_t NowMs() const override { return m_inner.NowMs(); }

private:
    // Steps of the update are recognised by how long they sleep, so both values must match the
    // waits the program uses.
    static constexpr std::uint32_t kBeforeChecksumMs = 500;
    static constexpr std::uint32_t kRestartWaitMs = 20000;
    platform::IClock& m_inner;
    platform::portable::StopCoordinator& m_stops;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_onePassed = false;
    bool m_stopped = false;
};

TEST_F(UpdateAllTest, AStopSaysAndRecordsWhereEachPrinterStands) {
    SimPrinter& first = AddPrinter("First", "SIM0001", "E1.05");
    SimPrinter& second = AddPrinter("Second", "SIM0002", "E1.05");
    request.yes = true;
    request.jobs = 2;
    bool released = false;
    int endedWith = 0;
    platform::portable::StopCoordinator::Ending ending;
    ending.releaseDevices = [&released] { released = true; };
    ending.endProcess = [&endedWith](int exitCode) {
        endedWith = exitCode;
        // Has to throw: the stop must not carry on as if the process were still there after its
        // end.
        throw ProcessEnded{};
    };
    // The threads that reach their next step after the stop go no further.
    ending.parkThread = [] { throw Parked{}; };
    platform::portable::StopCoordinator stops(ending);
    StopInRestartWait stopping(clock, stops);
    services.stopControl = &stops;
    services.clock = &stopping;

    EXPECT_THROW(Run(), Parked);

    EXPECT_TRUE(released);
    EXPECT_EQ(endedWith, kStopCode);
    // Which printer gets ahead is up to the threads, so the test asks only that exactly one did,
    // and works out the serials from that.
    ASSERT_NE(first.UpgradeOrdered(), second.UpgradeOrdered())
        << "one printer past \"UPG\" when the stop came, the other before it";
    const std::string upgraded = first.UpgradeOrdered() ? "SIM0001" : "SIM0002";
    const std::string kept = first.UpgradeOrdered() ? "SIM0002" : "SIM0001";

    const std::map<std::string, HistoryEntry> history = HistoryBySerial();
    ASSERT_EQ(History().size(), 2u) << "one line per printer";
    // Same reason code for both, different outcomes: the one past "UPG" has taken the firmware,
    // the other has not been changed.
    EXPECT_EQ(history.at(upgraded).outcome, kOutcomeUpdated);
    EXPECT_EQ(history.at(upgraded).reasonCode, "interrupted");
    EXPECT_EQ(history.at(kept).outcome, kOutcomeInterrupted);
    EXPECT_EQ(history.at(kept).reasonCode, "interrupted");

    EXPECT_NE(terminal.err.find("(serial " + upgraded +
                                "): interrupted: the printer took firmware "
                                "E2.10 and is restarting; do not switch off or unplug it"),
              std::string::npos)
        << terminal.err;
    EXPECT_NE(terminal.err.find("(serial " + kept +
                                "): interrupted: the printer was not "
                                "changed; it still runs firmware E1.05"),
              std::string::npos)
        << terminal.err;
    const nlohmann::json document = Document();
    EXPECT_EQ(document["exit_code"], kStopCode);
    ASSERT_EQ(document["printers"].size(), 2u);
    for (const nlohmann::json& printer : document["printers"]) {
        EXPECT_EQ(printer["reason_code"], "interrupted");
        EXPECT_EQ(printer["outcome"], printer["serial"] == upgraded ? "updated" : "interrupted");
    }
}

// The user is still asked about the plan when the stop comes: the question
// holds the terminal, and the stop, after its brief wait, says and documents
// where the printers stand without waiting for the answer.
TEST_F(UpdateAllTest, AStopWhileThePlanIsAskedAboutDoesNotWaitForTheAnswer) {
    AddPrinter("First", "SIM0001", "E1.05");
    bool released = false;
    platform::portable::StopCoordinator::Ending ending;
    ending.releaseDevices = [&released] { released = true; };
    ending.endProcess = [](int) { throw ProcessEnded{}; };
    ending.parkThread = [] { throw Parked{}; };
    platform::portable::StopCoordinator stops(ending);
    services.stopControl = &stops;
    // The stop is joined while the question is still open. If it waited for the answer, the join
    // would never return, as the answer is given only after this callback. Once it is given, the
    // run meets the stop and its thread is parked.
    terminal.whileAsked = [&stops] {
        std::thread([&stops] {
            try {
                stops.Stop(kStopCode);
            } catch (const ProcessEnded&) {
            }
        }).join();
    };

    EXPECT_THROW(Run(), Parked);
    EXPECT_TRUE(released);
    EXPECT_NE(terminal.err.find("(serial SIM0001): interrupted: the printer was not changed"),
              std::string::npos)
        << terminal.err;
    EXPECT_EQ(Document()["exit_code"], kStopCode);
    ASSERT_EQ(History().size(), 1u);
    // The printer was planned but never begun, and still gets its line.
    EXPECT_EQ(History()[0].outcome, kOutcomeInterrupted);
}

// Where a stop meets the end of a run: the one document is printed exactly
// once, and it names the code the process ends with, whether the stop came
// while the catalog was read, while the document was written, or after it.
TEST_F(UpdateAllTest, AStopAtAnyPointOfTheEndGivesOneDocumentWithTheProcesssCode) {
    // A stop during the catalog's reading decides the exit code, 143. Once the document is being
    // written the run's own code stands, and the process must end with that one even though Stop()
    // was given another.
    enum class When { kCatalogRead, kDocumentWritten, kAfterTheDocument };
    struct Case {
        const char* name;
        bool updates;  // `updates` rather than `update --all`
        When when;
        int exitCode;  // the document's and the process's
    };
    const Case cases[] = {
        {"update --all, catalog", false, When::kCatalogRead, kStopCode},
        {"update --all, document", false, When::kDocumentWritten, kExitUpdated},
        {"update --all, after", false, When::kAfterTheDocument, kExitUpdated},
        {"updates, catalog", true, When::kCatalogRead, kStopCode},
        {"updates, document", true, When::kDocumentWritten, kExitUpdatesPending},
        {"updates, after", true, When::kAfterTheDocument, kExitUpdatesPending},
    };
    // One printer serves all six cases. It reports E1.05 even after an upgrade, so the later
    // `updates` cases still find it pending.
    AddPrinter("First", "SIM0001", "E1.05");
    request.yes = true;
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        // A fresh terminal drops the output of the last case together with its callback, which
        // refers to variables that no longer exist.
        terminal = AnsweringTerminal();
        // Empty means that the process was never ended, which a plain int could not tell from the
        // exit code 0.
        std::optional<int> endedWith;
        platform::portable::StopCoordinator::Ending ending;
        ending.endProcess = [&endedWith](int exitCode) {
            endedWith = exitCode;
            throw ProcessEnded{};
        };
        ending.parkThread = [] { throw Parked{}; };
        platform::portable::StopCoordinator stops(ending);
        services.stopControl = &stops;
        const auto stop = [&stops] {
            try {
                stops.Stop(kStopCode);
            } catch (const ProcessEnded&) {
            }
        };
        std::thread late;
        // Called for the files the run opens, so it picks out the catalog by name. The stop is
        // joined here and is complete before the catalog is read.
        beforeOpen = [&](const fs::path& path) {
            if (one.when == When::kCatalogRead && path.filename() == "catalog.json") {
                std::thread(stop).join();
            }
        };
        terminal.beforeOut = [&] {
            // Started while the document is on its way; joined once the run
            // returned.
            if (one.when == When::kDocumentWritten && !late.joinable()) late = std::thread(stop);
        };
        UpdatesRequest updates;
        updates.catalogFolder = request.catalogFolder;
        updates.json = true;
        try {
            if (one.updates) {
                ShowUpdates(services, terminal, updates);
            } else {
                Run();
            }
        } catch (const Parked&) {
        }
        // Joined before anything is checked, because the stop may still be setting `endedWith`,
        // and before `stops` goes out of scope.
        if (late.joinable()) late.join();
        if (one.when == When::kAfterTheDocument) stop();
        // The hook and the stop control refer to variables of this round of the loop, so both are
        // taken away before the round ends.
        beforeOpen = nullptr;
        services.stopControl = nullptr;

        // Parsing fails on no document as well as on two in a row, so this one check covers both.
        ASSERT_NO_THROW(Document()) << "exactly one document: " << terminal.out;
        EXPECT_EQ(Document()["exit_code"], one.exitCode);
        EXPECT_EQ(endedWith, std::optional<int>(one.exitCode));
        if (one.when == When::kCatalogRead) {
            EXPECT_EQ(Document()["reason_code"], "interrupted");
        }
    }
}

}  // namespace
