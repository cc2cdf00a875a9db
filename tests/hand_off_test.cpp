// Reading and deleting the hand-off file.
#include "app/hand_off.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tests/support/program_fixture.h"
#include "update/result_file.h"

namespace {

using namespace testing_support;

class HandOffTest : public ProgramTest {
protected:
    fs::path HandOffPath() const { return DataFolder() / "printer.txt"; }
    // Each call is the start of a run of its own.
    HandOff Consume() { return ConsumeHandOff(files, system, nullptr); }
};

TEST_F(HandOffTest, CrLfHandOffGivesNameLanguageAndPaths) {
    WriteHandOff("*Card Printer 1\r\nFrench\r\nC:\\App");
    const HandOff handOff = Consume();
    EXPECT_TRUE(handOff.opened);
    EXPECT_EQ(handOff.printerName, u"Card Printer 1");
    EXPECT_EQ(handOff.languageName, u"French\r");
    EXPECT_EQ(handOff.languageFile, u"C:\\App\\language.ini");
    EXPECT_EQ(handOff.bannerPath, u"C:\\App\\Banner\\Banner_Small.bmp");
    EXPECT_FALSE(HandOffExists());
}

struct HandOffCase {
    const char* name;
    std::string content;
    std::u16string printer;
    std::u16string language;
    bool folderEmpty;
};

void PrintTo(const HandOffCase& c, std::ostream* os) { *os << c.name; }

class HandOffCases : public HandOffTest, public ::testing::WithParamInterface<HandOffCase> {};

TEST_P(HandOffCases, ReadsTheFirstThreeLines) {
    const HandOffCase& c = GetParam();
    WriteHandOff(c.content);
    const HandOff handOff = Consume();
    EXPECT_TRUE(handOff.opened);
    EXPECT_EQ(handOff.printerName, c.printer);
    EXPECT_EQ(handOff.languageName, c.language);
    if (c.folderEmpty) {
        EXPECT_EQ(handOff.languageFile, u"\\language.ini");
        EXPECT_EQ(handOff.bannerPath, WorkFolder().u16string() + u"\\banner.bmp");
    }
    EXPECT_FALSE(HandOffExists()) << "the hand-off serves one run only";
}

const std::string kLongLine(5000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Lines, HandOffCases,
    ::testing::Values(HandOffCase{"OneCharacterName", "*\nEnglish\n", u"", u"English", true},
                      HandOffCase{"TwoCharacterName", "*X\nEnglish\n", u"", u"English", true},
                      HandOffCase{"ThreeCharacterName", "*X*\nEnglish\n", u"X", u"English", true},
                      HandOffCase{"OnlyOneLine", "*Printer*", u"Printer", u"", true},
                      HandOffCase{"EmptyFile", "", u"", u"", true},
                      HandOffCase{"LaterLinesIgnored", "*P*\nEn\n\nextra\nmore", u"P", u"En", true},
                      // The first 1023 characters make the name; the lines after read empty.
                      HandOffCase{"OverLongFirstLine", kLongLine + "\nEnglish\nC:\\App",
                                  std::u16string(1021, u'x'), u"", true},
                      HandOffCase{"NulBytesAreCharacters", std::string("*A\0B*\nEn", 8),
                                  std::u16string(u"A\0B", 3), u"En", true},
                      // Bytes are characters of the same code; a byte-order mark is not
                      // decoded, so its first byte is the dropped extra character.
                      HandOffCase{"ByteOrderMark", "\xEF\xBB\xBFPrinter*\nEn\n",
                                  u"\u00BB\u00BFPrinter", u"En", true},
                      HandOffCase{"BinaryJunk", std::string("\x01\xFF\x80\r\r\n\xFE", 7),
                                  u"\u00FF\u0080\r", u"\u00FE", true}),
    [](const ::testing::TestParamInfo<HandOffCase>& info) { return info.param.name; });

TEST_F(HandOffTest, TenMegabyteLineWithoutLineEnd) {
    WriteHandOff(std::string(10 * 1024 * 1024, 'y'));
    const HandOff handOff = Consume();
    EXPECT_EQ(handOff.printerName, std::u16string(1021, u'y'));
    EXPECT_EQ(handOff.languageName, u"");
    EXPECT_FALSE(HandOffExists());
}

TEST_F(HandOffTest, MissingFileLeavesEverythingEmpty) {
    const HandOff handOff = Consume();
    EXPECT_FALSE(handOff.opened);
    EXPECT_EQ(handOff.printerName, u"");
    EXPECT_EQ(handOff.languageName, u"");
    EXPECT_EQ(handOff.languageFile, u"\\language.ini");
    EXPECT_EQ(handOff.bannerPath, WorkFolder().u16string() + u"\\banner.bmp");
}

TEST_F(HandOffTest, SecondRunFindsNoHandOff) {
    WriteHandOffFor("Card Printer 1");
    ASSERT_TRUE(Consume().opened);
    EXPECT_FALSE(Consume().opened);
}

TEST_F(HandOffTest, WithoutAppDataFolderTheDataFolderIsNotTouched) {
    WriteHandOffFor("X");
    system.commonAppData.reset();
    const HandOff handOff = Consume();
    EXPECT_FALSE(handOff.opened);
    EXPECT_TRUE(HandOffExists());
}

#if !defined(_WIN32)
// The data folder is open to others: a link in the hand-off's place could
// show the program a file of their choosing. It is not followed, what it
// leads to is neither read nor touched, and the link goes like a hand-off.
TEST_F(HandOffTest, ALinkInItsPlaceIsRemovedUnread) {
    const fs::path target = AppFolder() / "someone-elses.txt";
    const std::string content = "*Other Printer*\r\nGerman\r\n" + AppFolder().string();
    WriteFile(target, content);
    fs::create_symlink(target, HandOffPath());
    const HandOff handOff = Consume();
    EXPECT_FALSE(handOff.opened);
    EXPECT_EQ(handOff.printerName, u"");
    EXPECT_EQ(handOff.languageName, u"");
    EXPECT_EQ(handOff.languageFile, u"\\language.ini");
    EXPECT_FALSE(fs::exists(fs::symlink_status(HandOffPath())));
    EXPECT_EQ(ReadFile(target), content);
}
#endif

// Consuming a hand-off starts a new run for the calling program: a result
// left from an earlier run goes, so what it finds afterwards is this run's.
// Without a hand-off consumed the result file is not touched.
TEST_F(HandOffTest, AnEarlierResultGoesOnlyWithAConsumedHandOff) {
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool resultRemoved;
    };
    std::vector<Case> cases = {
        {"hand-off file", [this] { WriteHandOffFor("Card Printer 1"); }, true},
        {"empty hand-off file", [this] { WriteHandOff(""); }, true},
        {"no hand-off", [] {}, false},
        {"a folder in the hand-off's place", [this] { fs::create_directory(HandOffPath()); },
         false},
    };
#if !defined(_WIN32)
    cases.push_back({"a link in the hand-off's place",
                     [this] { fs::create_symlink(AppFolder(), HandOffPath()); }, true});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(HandOffPath());
        WriteFile(DataFolder() / "FWoutput.txt", "Card Printer 1~updated");
        c.plant();
        Consume();
        EXPECT_EQ(ResultFile(), c.resultRemoved
                                    ? std::nullopt
                                    : std::optional<std::string>("Card Printer 1~updated"));
    }
}

// The hand-off and the earlier result go in one uninterrupted step. Were a
// stop to come between the two deletions, the program would end with the
// hand-off gone and the earlier result left, which the calling program then
// takes for this run's (seen in a soak: a hang-up 19 ms after the start).
TEST_F(HandOffTest, TheHandOffAndTheEarlierResultGoInOneUninterruptedStep) {
    struct CountingStops : platform::IStopControl {
        void RunUninterrupted(const std::function<void()>& step) override {
            ++steps;
            ++depth;
            step();
            --depth;
        }
        platform::StopActionScope InstallStopAction(std::function<void()>) override { return {}; }
        void RemoveStopAction(std::uint64_t) override {}
        int steps = 0;
        int depth = 0;
    } stops;
    struct Seen {
        int step;
        int depth;
    };
    std::map<std::string, Seen> seen;
    const WString folder = *system.commonAppData + u"\\Tessivon Updater\\";
    for (const char* name : {"printer.txt", "FWoutput.txt"}) {
        platform::sim::FaultyFileSystem::Faults watched;
        watched.onDelete = [&, name] { seen[name] = {stops.steps, stops.depth}; };
        files.SetFaults(folder + Latin1ToWide(name), watched);
    }
    WriteHandOffFor("Card Printer 1");
    WriteFile(DataFolder() / "FWoutput.txt", "Card Printer 1~updated");

    ConsumeHandOff(files, system, &stops);

    EXPECT_EQ(ResultFile(), std::nullopt);
    ASSERT_EQ(seen.count("printer.txt"), 1u);
    ASSERT_EQ(seen.count("FWoutput.txt"), 1u);
    EXPECT_GT(seen["printer.txt"].depth, 0) << "the hand-off went outside an uninterrupted step";
    EXPECT_EQ(seen["printer.txt"].step, seen["FWoutput.txt"].step)
        << "the two deletions were not one step";
    EXPECT_GT(seen["FWoutput.txt"].depth, 0);
}

// A data folder the user may read but not write: the hand-off cannot be
// consumed and would be acted on by every run, with an earlier result beside
// it that the calling program would take for the run's. Such a run is
// refused; so is one whose earlier result cannot go, or whose own result
// could not be written under the system's path limit (then nothing is
// touched, so a later run can still use the hand-off).
TEST_F(HandOffTest, ARunTheDataFolderCannotServeIsRefusedBeforeItActs) {
    const WString folder = *system.commonAppData + u"\\Tessivon Updater\\";
    platform::sim::FaultyFileSystem::Faults denied;
    denied.deleteDenied = true;
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char16_t* problem;
        bool handOffStays;
        bool earlierResultStays;
    };
    const std::vector<Case> cases = {
        {"hand-off cannot be deleted", [&] { files.SetFaults(folder + u"printer.txt", denied); },
         kHandOffNotDeletedText, true, true},
        {"earlier result cannot be deleted",
         [&] { files.SetFaults(folder + u"FWoutput.txt", denied); }, kResultNotDeletedText, false,
         true},
        {"result path over the system's limit",
         [&] {
             files.SetPathLimit(folder.size() +
                                std::char_traits<char16_t>::length(u"FWoutput.txt"));
         },
         kResultPathTooLongText, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.SetFaults(folder + u"printer.txt", {});
        files.SetFaults(folder + u"FWoutput.txt", {});
        files.SetPathLimit(1000);
        WriteHandOffFor("Card Printer 1");
        WriteFile(DataFolder() / "FWoutput.txt", "Card Printer 1~updated");
        c.fault();
        const HandOff handOff = Consume();
        EXPECT_EQ(handOff.problem, c.problem);
        EXPECT_EQ(handOff.dataFolder, DataFolderW());
        EXPECT_EQ(handOff.printerName, u"Card Printer 1") << "the language is still known";
        EXPECT_EQ(HandOffExists(), c.handOffStays);
        EXPECT_EQ(ResultFile().has_value(), c.earlierResultStays);
    }
    // At the limit the path fits.
    files.SetFaults(folder + u"printer.txt", {});
    files.SetFaults(folder + u"FWoutput.txt", {});
    files.SetPathLimit(folder.size() + std::char_traits<char16_t>::length(u"FWoutput.txt") + 1);
    WriteHandOffFor("Card Printer 1");
    EXPECT_EQ(Consume().problem, nullptr);
    EXPECT_FALSE(HandOffExists());
}

// The whole run: told why, with the folder named, and ended before the
// printer is even opened.
TEST_F(HandOffTest, ARefusedRunTellsWhyAndSendsNothing) {
    const WString folder = *system.commonAppData + u"\\Tessivon Updater\\";
    platform::sim::FaultyFileSystem::Faults denied;
    denied.deleteDenied = true;
    files.SetFaults(folder + u"printer.txt", denied);
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "SIM1");
    WriteHandOffFor("Card Printer 1");
    WriteFile(DataFolder() / "FWoutput.txt", "Card Printer 1~updated");
    EXPECT_EQ(RunProgram(), UpdateSession::kExitDataFolderUnusable);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], "The updater cannot use its data folder [" + N(DataFolderW()) +
                                 "]: the hand-off file printer.txt cannot be deleted "
                                 "(permission denied).\nNothing was sent to the printer.");
    EXPECT_TRUE(printer.Received().empty());
    EXPECT_FALSE(dialogs.WasShown());
    EXPECT_TRUE(Sleeps().empty());
}

// A data folder this user cannot create files in: the result could never
// reach the calling program, so the printer is left alone, the user is told
// which folder, the system's reason and the fix, and the hand-off and an
// earlier result stay for a run that can answer.
TEST_F(HandOffTest, AFolderThatCannotTakeTheResultIsRefusedBeforeAnythingIsSent) {
    platform::sim::FaultyFileSystem::Faults denied;
    denied.probeDenied = true;
    files.SetFaults(*system.commonAppData + u"\\Tessivon Updater", denied);
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "SIM1");
    WriteHandOffFor("Card Printer 1");
    WriteFile(DataFolder() / "FWoutput.txt", "Card Printer 1~updated");
    EXPECT_EQ(RunProgram(), UpdateSession::kExitDataFolderUnusable);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], "The updater cannot use its data folder [" + N(DataFolderW()) +
                                 "]: no file can be created and deleted in it, so the result "
                                 "of an update could not reach the calling program "
                                 "(Permission denied).\n" +
                                 N(realFiles.WriteRightsFix()) +
                                 "\nNothing was sent to the printer.");
    EXPECT_TRUE(printer.Received().empty());
    EXPECT_FALSE(dialogs.WasShown());
    EXPECT_TRUE(HandOffExists());
    EXPECT_EQ(ResultFile(), "Card Printer 1~updated");
}

// The probe itself, on the real file system: it leaves nothing behind and
// names a folder that is not there.
TEST_F(HandOffTest, TheWriteProbeLeavesNothingAndNamesAMissingFolder) {
    EXPECT_TRUE(realFiles.ProbeWritable(DataFolderW()).Ok());
    EXPECT_TRUE(fs::is_empty(DataFolder()));
    const platform::Status missing = realFiles.ProbeWritable(DataFolderW() + u"\\missing");
    EXPECT_TRUE(missing.Is(platform::ErrorKind::kGone));
    EXPECT_FALSE(missing.GetError().Message().empty());
    // Without a data folder no hand-off run can answer its caller either.
    WriteHandOffFor("Card Printer 1");
    fs::remove_all(DataFolder());
    fs::create_directories(DataFolder().parent_path());
    WriteFile(DataFolder(), "a file where the folder should be");
    EXPECT_EQ(Consume().problem, kFolderMissingText);
}

// Linux holds paths far longer than Windows' 260 characters: a data folder
// deep below is used like any other, the result written.
#if !defined(_WIN32)
TEST_F(HandOffTest, ADataFolderPathOverTwoHundredSixtyCharactersServesARun) {
    const fs::path deep =
        DataFolder().parent_path() / std::string(120, 'a') / std::string(120, 'b');
    fs::create_directories(deep / "Tessivon Updater");
    system.commonAppData = deep.u16string();
    WriteFile(deep / "Tessivon Updater" / "printer.txt",
              "*Card Printer 1\r\nEnglish\r\n" + AppFolder().string());
    WriteFile(deep / "Tessivon Updater" / "FWoutput.txt", "earlier");
    const HandOff handOff = Consume();
    EXPECT_EQ(handOff.problem, nullptr);
    EXPECT_FALSE(fs::exists(deep / "Tessivon Updater" / "printer.txt"));
    EXPECT_FALSE(fs::exists(deep / "Tessivon Updater" / "FWoutput.txt"));
    EXPECT_TRUE(
        DataFileWriter(files, system).WriteText(kResultFileName, "Card Printer 1~updated").Ok());
    EXPECT_EQ(ReadFile(deep / "Tessivon Updater" / "FWoutput.txt"), "Card Printer 1~updated");
}
#endif

TEST_F(HandOffTest, CurrentDirectoryTooLongForTheBannerBuffer) {
    system.currentDirectory = std::u16string(250, u'd');
    const HandOff handOff = Consume();
    EXPECT_EQ(handOff.bannerPath, u"\\banner.bmp");
}

}  // namespace
