// The administrator's trust fails closed: only a configuration that is not
// there at all means "no policy". A policy or key that is there but cannot
// be opened, read or listed stops every update in every flow (the dialog's
// "Update", `update`, `update --all`) before a byte of firmware reaches the
// printer, naming the path and the system's reason, and `check` fails it.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/machine_check.h"
#include "app/printer_commands.h"
#include "app/update_all_command.h"
#include "app/update_dialog.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/program_fixture.h"
#include "tests/support/signed_fixtures.h"
#include "update/firmware_trust.h"

namespace {

using namespace testing_support;
using platform::sim::SimPrinter;
namespace control = platform::control;

struct YesTerminal : FakeTerminal {
    YesTerminal() { answer = true; }
};

// Where the administrator asked for signed firmware only (updater.conf says
// require_signature = true), and the firmware offered carries no signature:
// were the policy taken for absent, the firmware would be sent.
class TrustFailsClosedTest : public ProgramTest {
public:  // for the case table
    TrustFailsClosedTest() {
        services.printers = &simPrinters;
        system.configFolder = W("config");
        fs::create_directories(Config());
        WriteFile(Config() / "updater.conf", "require_signature = true\n");
        WriteFirmware("fw.bin", Fixture("firmware.bin"));
        fs::create_directories(WorkFolder() / "catalog");
        WriteFile(WorkFolder() / "catalog" / "catalog.json", Fixture("catalog.json"));
        WriteFile(WorkFolder() / "catalog" / "firmware.bin", Fixture("firmware.bin"));
    }
    fs::path Config() const { return WorkFolder() / "config"; }
    // This user may not open (or, with `listing`, list) `path`, as the
    // program spells it.
    void Deny(const std::string& path, bool listing = false) {
        platform::sim::FaultyFileSystem::Faults denied;
        (listing ? denied.listFails : denied.openFails) = platform::ErrorKind::kDenied;
        files.SetFaults(W(path), denied);
    }
    // Keys trusted instead of a policy: trusted-keys holding `key`.
    void KeysOnly(const std::string& key = std::string()) {
        fs::remove(Config() / "updater.conf");
        fs::create_directories(Config() / "trusted-keys");
        if (!key.empty()) WriteFile(Config() / "trusted-keys" / "vendor.pub", key);
    }
    // What lies at `path` replaced by a link to a share that is not mounted.
    static void DanglingLink(const fs::path& path) {
        fs::remove_all(path);
        fs::create_symlink("/nonexistent-share/tessivon", path);
    }

    static bool NothingSent(const SimPrinter& printer) {
        return printer.Received().find("FRM") == std::string::npos &&
               printer.Received().find(Fixture("firmware.bin").substr(0, 64)) ==
                   std::string::npos &&
               !printer.UpgradeOrdered();
    }
};

struct Unreadable {
    const char* name;
    std::function<void(TrustFailsClosedTest&)> arrange;
    const char* named;   // the path as the messages name it (its end)
    const char* reason;  // the system's reason, as the messages give it
};

void PrintTo(const Unreadable& c, std::ostream* os) { *os << c.name; }

const Unreadable kUnreadable[] = {
    {"PolicyDenied", [](TrustFailsClosedTest& t) { t.Deny("config\\updater.conf"); },
     "updater.conf", "Permission denied"},
    {"KeysFolderCannotBeListed",
     [](TrustFailsClosedTest& t) {
         t.KeysOnly();
         t.Deny("config\\trusted-keys", true);
     },
     "trusted-keys", "Permission denied"},
    {"KeyDenied",
     [](TrustFailsClosedTest& t) {
         t.KeysOnly(Fixture("trusted.pub"));
         t.Deny("config\\trusted-keys\\vendor.pub");
     },
     "vendor.pub", "Permission denied"},
    {"ConfigFolderCannotBeListed", [](TrustFailsClosedTest& t) { t.Deny("config", true); },
     "config", "Permission denied"},
#if !defined(_WIN32)
    // What only a POSIX file system puts in a file's place here.
    {"PolicyDanglingLink",
     [](TrustFailsClosedTest& t) {
         TrustFailsClosedTest::DanglingLink(t.Config() / "updater.conf");
     },
     "updater.conf", "a link to something that is not there"},
    {"PolicyIsAFifo",
     [](TrustFailsClosedTest& t) {
         fs::remove(t.Config() / "updater.conf");
         ASSERT_EQ(::mkfifo((t.Config() / "updater.conf").c_str(), 0644), 0);
     },
     "updater.conf", "not a regular file"},
    {"PolicyIsAFolder",
     [](TrustFailsClosedTest& t) {
         fs::remove(t.Config() / "updater.conf");
         fs::create_directories(t.Config() / "updater.conf");
     },
     "updater.conf", "not a regular file"},
    {"KeyDanglingLink",
     [](TrustFailsClosedTest& t) {
         t.KeysOnly();
         TrustFailsClosedTest::DanglingLink(t.Config() / "trusted-keys" / "vendor.pub");
     },
     "vendor.pub", "a link to something that is not there"},
    {"ConfigFolderDanglingLink",
     [](TrustFailsClosedTest& t) { TrustFailsClosedTest::DanglingLink(t.Config()); }, "config",
     "a link to something that is not there"},
#endif
};

class UnreadableTrustTest : public TrustFailsClosedTest,
                            public ::testing::WithParamInterface<Unreadable> {
protected:
    void ExpectNamed(const std::string& text) const {
        EXPECT_NE(text.find(GetParam().named), std::string::npos) << text;
        EXPECT_NE(text.find(GetParam().reason), std::string::npos) << text;
    }
};

TEST_P(UnreadableTrustTest, TheDialogSendsNothing) {
    GetParam().arrange(*this);
    SimPrinter& printer = AddPrinter("CardPrinter", "SIM0001", "E1.05");
    WriteHandOffFor("CardPrinter");
    WriteUpdateFile("E2.10\r\nfw.bin\r\n");
    dialogs.QueueCommand(control::kUpdate);
    EXPECT_EQ(RunProgram(), std::nullopt);

    const std::vector<std::string> texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1u);
    ExpectNamed(texts[0]);
    EXPECT_EQ(ResultFile(), "CardPrinter~cancelled");
    EXPECT_TRUE(NothingSent(printer));
}

TEST_P(UnreadableTrustTest, UpdateSendsNothing) {
    GetParam().arrange(*this);
    SimPrinter& printer = AddPrinter("Card Printer 1", "SIM0001", "E1.05");
    UpdateRequest request;
    request.printerName = W("Card Printer 1");
    request.firmwareFile = W("fw.bin");
    request.offer = "E2.10";
    request.yes = true;
    request.json = true;
    YesTerminal terminal;
    EXPECT_EQ(UpdatePrinter(services, terminal, request), kExitFailed) << terminal.err;
    const nlohmann::json document = nlohmann::json::parse(terminal.out);
    EXPECT_EQ(document["reason_code"], "configuration-invalid");
    ExpectNamed(document["reason"].get<std::string>());
    EXPECT_TRUE(NothingSent(printer));
}

TEST_P(UnreadableTrustTest, UpdateAllSendsNothing) {
    GetParam().arrange(*this);
    SimPrinter& first = AddPrinter("Card Printer 1", "SIM0001", "E1.05");
    SimPrinter& second = AddPrinter("Card Printer 2", "SIM0002", "E1.05");
    UpdateAllRequest request;
    request.catalogFolder = W("catalog");
    request.yes = true;
    YesTerminal terminal;
    EXPECT_NE(UpdateAllPrinters(services, terminal, request), kExitUpdated) << terminal.out;
    ExpectNamed(terminal.out + terminal.err);
    EXPECT_TRUE(NothingSent(first));
    EXPECT_TRUE(NothingSent(second));
}

TEST_P(UnreadableTrustTest, CheckFailsItWithAFix) {
    GetParam().arrange(*this);
    AddPrinter("Card Printer 1", "SIM0001", "E1.05");
    bool failed = false;
    for (const Finding& finding : CheckMachine(services)) {
        if (finding.ok || finding.detail.find(GetParam().named) == std::string::npos) continue;
        failed = true;
        ExpectNamed(finding.detail);
        EXPECT_FALSE(finding.fix.empty());
    }
    EXPECT_TRUE(failed) << "no failed finding names " << GetParam().named;
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableTrustTest, ::testing::ValuesIn(kUnreadable),
                         [](const ::testing::TestParamInfo<Unreadable>& info) {
                             return std::string(info.param.name);
                         });

// Only nothing at all is "no policy": without a configuration folder the
// unsigned firmware goes, as it always did.
TEST_F(TrustFailsClosedTest, NoConfigurationAtAllSendsAsBefore) {
    fs::remove_all(Config());
    SimPrinter& printer = AddPrinter("Card Printer 1", "SIM0001", "E1.05");
    UpdateRequest request;
    request.printerName = W("Card Printer 1");
    request.firmwareFile = W("fw.bin");
    request.offer = "E2.10";
    request.yes = true;
    YesTerminal terminal;
    EXPECT_EQ(UpdatePrinter(services, terminal, request), kExitUpdated) << terminal.err;
    EXPECT_TRUE(printer.UpgradeOrdered());
}

#if !defined(_WIN32)
// As an ordinary user, a policy written with mode 0600 by root (what
// `echo ... | sudo tee` gives under umask 077) is denied by the system
// itself. Run as root, the test drops to "nobody" for the reading.
TEST_F(TrustFailsClosedTest, APolicyThisUserMayNotReadIsDeniedByTheSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file another user cannot read";
    fs::permissions(Config() / "updater.conf", fs::perms::owner_read | fs::perms::owner_write);
    // Everything up to the policy may be looked into by anyone.
    for (fs::path folder = Config(); folder != folder.root_path(); folder = folder.parent_path()) {
        fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // nobody; the supplementary groups go first.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        const auto trust = ReadFirmwareTrust(files, W("config"));
        const bool refused = !trust.Ok() &&
                             trust.GetError().Kind() == platform::ErrorKind::kDenied &&
                             trust.GetError().Message().find("updater.conf") != std::string::npos;
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unreadable policy was not refused as denied";
}
#endif

}  // namespace
