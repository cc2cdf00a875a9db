// `check` and the menu's start on the simulated platform: each setup of the
// machine gives the findings it should, a failing one with its fix, and
// nothing is changed by looking.
#include "app/machine_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/introduction.h"
#include "platform/forwarding_printers.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;

// Reads the whole file as bytes. A missing file fails the test with its name but does not stop it:
// the result is then an empty string.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(TESSIVON_SIGNED_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The simulator's printers with a system that wants one more thing set up
// for them, as Linux wants its udev rule.
class DirectoryWithSetting : public platform::ForwardingPrinterDirectory {
public:
    DirectoryWithSetting(platform::IPrinterDirectory& inner, platform::AccessSetting setting)
        : ForwardingPrinterDirectory(inner), m_setting(std::move(setting)) {}
    // The one setting replaces whatever list the inner directory would give; nothing is merged.
    std::vector<platform::AccessSetting> AccessSettings() override { return {m_setting}; }

private:
    platform::AccessSetting m_setting;
};

// No person at the keyboard.
struct Terminal : FakeTerminal {
    Terminal() { inputTerminal = false; }
};

// Points the program's services at the simulated printers and at a configuration folder inside the
// work folder. The helpers write the files a check reads, and the table's functions call them from
// outside the class, which is why they and the re-exported members are public.
class MachineCheckTest : public ProgramTest {
public:
    // For the table of setups.
    using ProgramTest::DataFolder;
    using ProgramTest::files;
    using ProgramTest::system;
    using ProgramTest::WorkFolder;
    using ProgramTest::WriteHandOff;

    // The constructor gives the program this same folder as the relative name "config"; change one
    // and the other has to follow, or the helpers write where no check looks.
    fs::path ConfigFolder() const { return WorkFolder() / "config"; }
    void TrustKey(const std::string& name, const std::string& text) {
        // The key folder is made on demand, so a setup that trusts no key has no such folder at
        // all.
        fs::create_directories(ConfigFolder() / "trusted-keys");
        WriteFile(ConfigFolder() / "trusted-keys" / name, text);
    }
    // A later call has to replace the earlier text: the malformed setup calls this after WellSetUp
    // has written a valid policy.
    void Policy(const std::string& text) { WriteFile(ConfigFolder() / "updater.conf", text); }
    void UseSetting(platform::AccessSetting setting) {
        // The fixture owns the wrapper while services keeps only a raw pointer to it. It wraps
        // simPrinters, so a printer added before this call is still found.
        m_directory = std::make_unique<DirectoryWithSetting>(simPrinters, std::move(setting));
        services.printers = m_directory.get();
    }

    MachineCheckTest() {
        services.printers = &simPrinters;
        // Policy writes straight into this folder without creating it, so it has to exist before
        // any setup runs.
        fs::create_directories(ConfigFolder());
        system.configFolder = W("config");
    }

    // Gives the first finding with that id, or null if there is none. The pointer leads into the
    // caller's vector, so keep the vector in a variable; a temporary would leave it dangling.
    const Finding* Find(const std::vector<Finding>& findings, const std::string& id) {
        for (const Finding& finding : findings) {
            if (finding.id == id) return &finding;
        }
        return nullptr;
    }

private:
    std::unique_ptr<DirectoryWithSetting> m_directory;
};

// A machine that is set up: a ready printer with its queue, the data folder
// writable, a trusted key and the policy that requires it.
void WellSetUp(MachineCheckTest& t) {
    t.TrustKey("trusted.pub", Fixture("trusted.pub"));
    t.Policy("require_signature = true\n");
}

// One way to break the machine and the single finding it must break. The printer is passed in
// already attached, so arrange can change its state or unplug it.
struct Setup {
    const char* name;
    std::function<void(MachineCheckTest&, platform::sim::SimPrinter&)> arrange;
    // The one finding that must fail, and words its detail and fix hold.
    const char* failing;
    const char* inDetail;
    const char* inFix;
};

// Each setup but "required signature without keys" starts from WellSetUp and then spoils one
// thing, so that no second finding fails. A new entry has to do the same, because the test
// compares the complete set of failed ids.
const Setup kSetups[] = {
    {"unwritable data folder",
     [](MachineCheckTest& t, platform::sim::SimPrinter&) {
         WellSetUp(t);
         platform::sim::FaultyFileSystem::Faults denied;
         denied.probeDenied = true;
         // The folder still exists; only the attempt to use it is refused. That separates this
         // case from the missing folder below, which fails the same finding with other words.
         t.files.SetFaults(*t.system.commonAppData + u"\\Tessivon Updater", denied);
     },
     "data-folder", "cannot create and delete files in it (Permission denied)", "administrator"},
    {"missing data folder",
     [](MachineCheckTest& t, platform::sim::SimPrinter&) {
         WellSetUp(t);
         fs::remove_all(t.DataFolder());
     },
     "data-folder", "does not exist", "Reinstall"},
    {"busy printer",
     [](MachineCheckTest& t, platform::sim::SimPrinter& printer) {
         WellSetUp(t);
         printer.Config().heldExclusively = true;
     },
     "printer", "installed as \"Card Printer 1\") cannot be opened: busy", "Try again"},
    {"printer refused though the system has what it needs set up",
     [](MachineCheckTest& t, platform::sim::SimPrinter& printer) {
         WellSetUp(t);
         printer.Config().accessDenied = true;
         // The setting is ok and has no fix to lend, so the printer's finding must come up with
         // its own advice. ASystemSettingForThePrintersIsAFindingAndThePrintersFix covers the
         // opposite case.
         t.UseSetting({"udev-rule", true, "the rule is there", ""});
     },
     "printer", "permission denied", "Ask an administrator"},
    {"no printer attached",
     [](MachineCheckTest& t, platform::sim::SimPrinter& printer) {
         WellSetUp(t);
         printer.Unplug();
     },
     "printer", "no card printer is attached", "Connect the printer"},
    {"malformed key file",
     [](MachineCheckTest& t, platform::sim::SimPrinter&) {
         WellSetUp(t);
         // The valid trusted.pub stays beside the broken file, so the signature policy still has a
         // key and only the key finding fails.
         t.TrustKey("broken.pub", "untrusted comment: a key\nnot base64 at all\n");
     },
     "trusted-key", "broken.pub", "publisher's public key file"},
    {"malformed updater.conf",
     [](MachineCheckTest& t, platform::sim::SimPrinter&) {
         WellSetUp(t);
         t.Policy("# the policy\nrequire_signature = perhaps\n");
     },
     "updater-conf", "updater.conf", "\"catalog = FOLDER\""},
    {"required signature without keys",
     [](MachineCheckTest& t, platform::sim::SimPrinter&) {
         // WellSetUp is left out on purpose: it would add the key whose absence is tested here.
         t.Policy("require_signature = true\n");
     },
     "signature-policy", "no key is trusted: every update is refused", "trusted-keys"},
    {"a waiting hand-off names a language file that is not there",
     [](MachineCheckTest& t, platform::sim::SimPrinter&) {
         WellSetUp(t);
         // The third line of the hand-off is the language file's path, here one in the work folder
         // that nothing creates.
         t.WriteHandOff("*Card Printer 1\r\nGerman\r\n" + (t.WorkFolder() / "nowhere").string());
     },
     "language-file", "cannot be read", "Reinstall the printer-management program"},
};

class MachineSetupTest : public MachineCheckTest, public ::testing::WithParamInterface<Setup> {};

// Checks both directions: the expected finding fails, and no other one does.
TEST_P(MachineSetupTest, FailsExactlyItsFindingWithAFix) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "SIM0001");
    GetParam().arrange(*this, printer);

    const std::vector<Finding> findings = CheckMachine(services);
    std::set<std::string> failed;
    const Finding* finding = nullptr;
    for (const Finding& each : findings) {
        if (each.ok) continue;
        // Being a set, this counts an id once even if several findings with it fail, as could
        // happen with one finding per key file.
        failed.insert(each.id);
        EXPECT_FALSE(each.fix.empty()) << each.id;
        if (each.id == GetParam().failing) finding = &each;
    }
    // A mismatch here lets the test go on, but the null check after it has to stop it, since the
    // lines below dereference the pointer.
    EXPECT_EQ(failed, std::set<std::string>{GetParam().failing});
    ASSERT_NE(finding, nullptr);
    EXPECT_NE(finding->detail.find(GetParam().inDetail), std::string::npos) << finding->detail;
    EXPECT_NE(finding->fix.find(GetParam().inFix), std::string::npos) << finding->fix;
}

INSTANTIATE_TEST_SUITE_P(Setups, MachineSetupTest, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<Setup>& info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter's name, so the rest is dropped: "malformed updater.conf"
                             // becomes "malformedupdaterconf". Names must still differ from each
                             // other after that.
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 // std::isalnum is undefined for negative values, which a plain
                                 // char can hold; hence the cast.
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

TEST_F(MachineCheckTest, AWellSetUpMachinePassesAndSaysWhatItFound) {
    WellSetUp(*this);
    AddPrinter("Card Printer 1", "SIM0001");
    Terminal terminal;
    EXPECT_EQ(CheckMachineCommand(services, terminal, false), kExitUpdated);
    // The expected key id is taken from the key file itself, as the last word of its first line,
    // so replacing the fixture needs no change here.
    const std::string keyId = [] {
        const std::string key = Fixture("trusted.pub");
        const std::string line = key.substr(0, key.find('\n'));
        return line.substr(line.rfind(' ') + 1);
    }();
    // A range-for over a braced list needs one element type, so bare literals are wrapped in
    // std::string; the entries joined with + are strings already.
    for (const std::string& line :
         {"ok    data-folder: the data folder " + N(DataFolderW()) + " exists",
          std::string("ok    printer: the printer with serial SIM0001 (installed as \"Card Printer "
                      "1\") opens"),
          std::string("ok    language-file: no hand-off is waiting"), "trusted.pub: key " + keyId,
          std::string("ok    signature-policy: require_signature = true: only firmware signed by "
                      "one of the 1 key trusted is sent"),
          std::string("All 7 checks passed.")}) {
        EXPECT_NE(terminal.out.find(line), std::string::npos) << line << "\n" << terminal.out;
    }
    // Looking changes nothing: no file is left in the data folder.
    EXPECT_TRUE(fs::is_empty(DataFolder()));
}

TEST_F(MachineCheckTest, TheDocumentHasEveryFindingAndFailsWithTheExitCode) {
    WellSetUp(*this);
    // The name holds an escape sequence and the UTF-8 bytes C2 9B, which encode the control
    // character U+009B. Holding the printer exclusively makes it the one failing check.
    AddPrinter("Card\x1B[2J\xC2\x9B Printer", "SIM0001").Config().heldExclusively = true;
    WriteHandOffFor("Card Printer 1");
    WriteLanguageFile("[English]\r\n");
    Terminal terminal;
    EXPECT_EQ(CheckMachineCommand(services, terminal, true), kExitFailed);
    // The whole output is parsed, so any text printed around the document would throw and fail the
    // test.
    const nlohmann::json document = nlohmann::json::parse(terminal.out);
    EXPECT_EQ(document["format"], 1);
    EXPECT_EQ(document["ok"], false);
    std::vector<std::string> ids;
    for (const nlohmann::json& finding : document["findings"]) {
        ids.push_back(finding["id"]);
        EXPECT_TRUE(finding["detail"].is_string());
        // The fix is null exactly when the finding is ok, so a reader can rely on either field.
        EXPECT_EQ(finding["fix"].is_null(), finding["ok"].get<bool>()) << finding.dump();
    }
    // The order is part of what is tested, and the two lookups by index below depend on it: 1 is
    // the printer, 5 the trusted key.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"data-folder", "printer", "language-file", "config-folder",
                                        "updater-conf", "trusted-key", "signature-policy"}));
    EXPECT_EQ(document["findings"][1]["subject"], "SIM0001");
    EXPECT_EQ(document["findings"][5]["subject"], "trusted.pub");
    // The hand-off is read, never consumed.
    EXPECT_TRUE(HandOffExists());

    // Text shows no control character the printer's name holds, C1 ones
    // (a CSI to an 8-bit terminal) included.
    terminal.out.clear();
    // The same machine again, now as text: the last argument chooses between the JSON document
    // (true) and lines for a person (false).
    EXPECT_EQ(CheckMachineCommand(services, terminal, false), kExitFailed);
    EXPECT_EQ(terminal.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(terminal.out.find("\xC2\x9B"), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("FAIL  printer: "), std::string::npos);
    EXPECT_NE(terminal.out.find("1 of 7 checks failed."), std::string::npos);
}

// The failing setting shows up twice: as a finding under its own id, and through its fix, which
// the refused printer repeats in place of general advice.
TEST_F(MachineCheckTest, ASystemSettingForThePrintersIsAFindingAndThePrintersFix) {
    WellSetUp(*this);
    AddPrinter("Card Printer 1", "SIM0001").Config().accessDenied = true;
    UseSetting({"udev-rule", false, "udev has no rule", "Install the rule."});
    const std::vector<Finding> findings = CheckMachine(services);
    // Stops the test if the finding is absent, because the next lines dereference what Find
    // returns.
    ASSERT_NE(Find(findings, "udev-rule"), nullptr);
    EXPECT_FALSE(Find(findings, "udev-rule")->ok);
    EXPECT_EQ(Find(findings, "udev-rule")->fix, "Install the rule.");
    EXPECT_EQ(Find(findings, "printer")->fix, "Install the rule.");
}

// Started from the menu: one box, with what the program is for, how it is
// started and the findings; no hand-off taken, no printer touched.
TEST_F(MachineCheckTest, TheMenuStartShowsWhatTheProgramIsForAndTheFindings) {
    AddPrinter("Card Printer 1", "SIM0001").Config().heldExclusively = true;
    WriteHandOffFor("Card Printer 1");
    WriteLanguageFile("");
    ShowIntroduction(services);
    // An assertion that ends the test, since the first box is read right after it.
    ASSERT_EQ(BoxTexts().size(), 1u);
    const std::string text = BoxTexts()[0];
    for (const char* part : {"brings the firmware of a card printer", "printer-management program",
                             "printer.txt", "FWoutput.txt", "tessivon-updater update --printer",
                             "[ok] the data folder", "[problem] the printer with serial SIM0001",
                             "busy: another program is using it. Fix: Try again", "may fail."}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_TRUE(HandOffExists());
    // No result file means the start from the menu did not report an update as done or failed.
    EXPECT_FALSE(ResultFile());
}

TEST_F(MachineCheckTest, TheMenuTextKeepsCharactersBeyondAscii) {
    std::vector<Finding> findings(1);
    findings[0].ok = true;
    // Three cases in one string: C3 BC is U+00FC, F0 9F 96 A8 is U+1F5A8, which takes two UTF-16
    // units, and a lone FF is not valid UTF-8 and must become U+FFFD instead of cutting the text
    // short.
    findings[0].detail = "Drucker \xC3\xBC \xF0\x9F\x96\xA8 \xFF";
    const WString text = IntroductionText(findings, TranslationTable());
    EXPECT_NE(text.find(u"Drucker \u00FC \U0001F5A8 \uFFFD"), WString::npos);
}

// No hand-off names a language there: the box speaks the user's, as the
// system's locale names it, and stays English for one the program lacks.
// (The box texts are seen as Latin-1.)
TEST_F(MachineCheckTest, TheMenuTextSpeaksTheUsersLanguage) {
    AddPrinter("Card Printer 1", "SIM0001").Config().heldExclusively = true;
    struct Case {
        const char* locale;
        std::vector<const char*> seen;
    };
    // Only the frame around a finding is expected in the user's language. The finding's own words
    // stay English, as in "[Problem] the printer with serial SIM0001". Spanish and an empty locale
    // both give the English box.
    const Case cases[] = {
        {"de_DE.UTF-8",
         {"bringt die Firmware eines per USB angeschlossenen Kartendruckers",
          "Druckerverwaltungsprogramm startet es",
          "Dieser Rechner, f\xFCr diesen Benutzer:", "[Problem] the printer with serial SIM0001",
          ". Abhilfe: Try again", "tessivon-updater update --printer NAME", "fehlschlagen."}},
        {"fr_FR", {"met \xE0 jour le micrologiciel", "[probl\xE8me] ", ". Solution : "}},
        {"es_ES.UTF-8", {"brings the firmware of a card printer", "[problem] ", ". Fix: "}},
        {"", {"brings the firmware of a card printer", "may fail."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        system.userLocale = c.locale;
        // Boxes from earlier cases stay in the list, so each case counts from here: exactly one
        // more must appear, and the last one is its own.
        const std::size_t before = BoxTexts().size();
        ShowIntroduction(services);
        ASSERT_EQ(BoxTexts().size(), before + 1);
        const std::string text = BoxTexts().back();
        for (const char* part : c.seen) {
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        }
    }
}

// The language ends at the first "_", "-" or ".", so "de_AT.UTF-8" and plain "de" both give
// German.
TEST(LocaleLanguage, OnlyTheLanguagePartCounts) {
    EXPECT_EQ(LanguageOfLocale("de_AT.UTF-8"), u"German");
    EXPECT_EQ(LanguageOfLocale("de"), u"German");
    EXPECT_EQ(LanguageOfLocale("fr-CA"), u"French");
    EXPECT_EQ(LanguageOfLocale("fr.ISO-8859-1"), u"French");
    // "def" and "d" show that the language part must match as a whole, not as a prefix either way.
    // Anything else gives an empty name, English included.
    for (const char* other : {"", "C", "POSIX", "en_US.UTF-8", "def", "d", "es"}) {
        EXPECT_EQ(LanguageOfLocale(other), u"") << other;
    }
}

}  // namespace
