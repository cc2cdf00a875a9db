// The portable back-end pieces: files over the C library, UTF-8 text, the
// data-folder override and the null back end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "platform/portable/null_backend.h"
#include "platform/portable/std_file_system.h"
#include "platform/portable/std_system.h"
#include "platform/portable/utf.h"
#include "tests/support/file_size_limit.h"

namespace platform::portable {
namespace {

namespace fs = std::filesystem;
using testing_support::FileSizeLimit;

// The open file, or nothing when the open failed.
template <typename File>
std::unique_ptr<File> Opened(tessivon::Result<std::unique_ptr<File>> opened) {
    return opened ? std::move(opened).Value() : nullptr;
}

class StdFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ctest runs tests of this fixture side by side: each gets its own folder.
        std::random_device random;
        dir = fs::path(::testing::TempDir()) /
              ("std_file_system_test-" + std::to_string(random()) + std::to_string(random()));
        fs::remove_all(dir);
        fs::create_directories(dir / "sub");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // The program's spelling of a path below `dir`: "\" between the parts.
    WString ProgramPath(const std::string& relative) const {
        std::string text = dir.string() + "\\" + relative;
        for (char& c : text) {
            if (c == '/') c = '\\';
        }
        return Utf8ToWide(text);
    }
    static std::string Content(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    static void Put(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The names in a folder, sorted: a temporary file left behind shows.
    static std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
};

TEST_F(StdFileSystemTest, BackslashesBecomeSlashesOnlyWhenAsked) {
    StdFileSystem files(true);
    auto out = Opened(files.CreateForWrite(ProgramPath("sub\\FWoutput.txt")));
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->Write("Card Printer 1~updated", 22).Ok());
    ASSERT_TRUE(out->Close().Ok());
    EXPECT_EQ(fs::file_size(dir / "sub" / "FWoutput.txt"), 22u);

    auto in = Opened(files.OpenRead(ProgramPath("sub\\FWoutput.txt"), ShareMode::kShareAll));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Length().Value(), 22u);
    char buffer[64];
    EXPECT_EQ(in->Read(buffer, 10).Value(), 10u);
    EXPECT_TRUE(in->SeekToBegin().Ok());
    EXPECT_EQ(in->Read(buffer, sizeof buffer).Value(), 22u);
    EXPECT_EQ(std::string(buffer, 22), "Card Printer 1~updated");
    EXPECT_EQ(in->Read(buffer, sizeof buffer).Value(), 0u);
    EXPECT_TRUE(in->Close().Ok());
    EXPECT_FALSE(in->Read(buffer, 1).Ok());
    EXPECT_FALSE(in->Close().Ok());

    // Without translation the backslash is part of the file name.
    StdFileSystem literal(false);
    const WString name = Utf8ToWide((dir / "a\\b.txt").string());
    ASSERT_TRUE(literal.CreateForWrite(name).Ok());
    EXPECT_TRUE(fs::exists(dir / "a\\b.txt"));
    EXPECT_TRUE(files.Delete(ProgramPath("sub\\FWoutput.txt")).Ok());
    EXPECT_TRUE(files.Delete(ProgramPath("sub\\FWoutput.txt")).Is(platform::ErrorKind::kGone));
    EXPECT_TRUE(files.Delete(ProgramPath("sub")).Is(platform::ErrorKind::kRefused));
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

// A file that stays because this user may not delete it is told apart from
// one that is not there: the hand-off flow refuses to act on the first.
TEST_F(StdFileSystemTest, ADeleteTheFolderForbidsIsDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root deletes in any folder";
    StdFileSystem files(true);
    Put(dir / "sub" / "printer.txt", "x");
    fs::permissions(dir / "sub", fs::perms::owner_write, fs::perm_options::remove);
    const platform::Status deleted = files.Delete(ProgramPath("sub\\printer.txt"));
    fs::permissions(dir / "sub", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(deleted.Is(platform::ErrorKind::kDenied)) << deleted.GetError().Message();
    EXPECT_TRUE(fs::exists(dir / "sub" / "printer.txt"));
}

// Linux's own limits, not Windows' 260 characters: PATH_MAX bytes for the
// whole path with its terminator, NAME_MAX for each name.
TEST_F(StdFileSystemTest, PathsFitTheSystemsOwnLimits) {
    StdFileSystem files(true);
    const auto path = [](std::size_t nameBytes, int names) {
        WString text;
        for (int i = 0; i < names; ++i) text += u"\\" + WString(nameBytes, u'n');
        return text;
    };
    EXPECT_TRUE(files.PathFits(path(100, 3))) << "300 characters";
    EXPECT_TRUE(files.PathFits(path(NAME_MAX, 1)));
    EXPECT_FALSE(files.PathFits(path(NAME_MAX + 1, 1)));
    // 16 names of 255 bytes and their separators: 4096 bytes, no room for
    // the terminator.
    EXPECT_TRUE(files.PathFits(path(255, 15)));
    EXPECT_FALSE(files.PathFits(path(255, 16)));
    // Bytes count, not characters: "é" takes two.
    EXPECT_FALSE(files.PathFits(u"\\" + WString(NAME_MAX / 2 + 1, u'\u00e9')));
}

// The simulated printer's capture file is written only into a regular file
// reached without a link, and never waits on a FIFO.
TEST_F(StdFileSystemTest, OpenRegularForWriteTakesOnlyARegularFile) {
    Put(dir / "target.txt", "keep");
    fs::create_symlink(dir / "target.txt", dir / "link.bin");
    ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    EXPECT_EQ(OpenRegularForWrite(dir / "link.bin"), nullptr);
    EXPECT_EQ(OpenRegularForWrite(dir / "fifo.bin"), nullptr);
    EXPECT_EQ(OpenRegularForWrite(dir / "sub"), nullptr);
    EXPECT_EQ(Content(dir / "target.txt"), "keep");

    Put(dir / "old.bin", "earlier content");
    auto out = OpenRegularForWrite(dir / "old.bin");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->Write("new", 3).Ok());
    ASSERT_TRUE(out->Close().Ok());
    EXPECT_EQ(Content(dir / "old.bin"), "new");
    EXPECT_NE(OpenRegularForWrite(dir / "fresh.bin"), nullptr);
    EXPECT_TRUE(fs::is_regular_file(dir / "fresh.bin"));
}

// An open that fails says why in the system's words, and only a path with
// nothing at all at it is kGone: the history and the firmware are told
// apart from files that are there and cannot be read.
TEST_F(StdFileSystemTest, AnOpenThatFailsSaysWhyInTheSystemsWords) {
    StdFileSystem files(true);
    Put(dir / "secret.txt", "x");
    fs::permissions(dir / "secret.txt", fs::perms::none);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_symlink(dir / "secret.txt", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* path;
        bool follow;
        platform::ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"missing.txt", true, platform::ErrorKind::kGone, std::strerror(ENOENT)},
        {"nofolder\\x.txt", true, platform::ErrorKind::kGone, std::strerror(ENOENT)},
        {"", true, platform::ErrorKind::kGone, std::strerror(ENOENT)},
        {"sub", true, platform::ErrorKind::kRefused, "not a regular file"},
        {"fifo", true, platform::ErrorKind::kRefused, "not a regular file"},
        {"dangling", true, platform::ErrorKind::kFailed, "a link to something that is not there"},
        {"link", false, platform::ErrorKind::kRefused, "a link, which is not followed here"},
        {"secret.txt", true, platform::ErrorKind::kDenied, std::strerror(EACCES)},
    };
    for (const Case& c : cases) {
        if (root && c.kind == platform::ErrorKind::kDenied) continue;  // root reads anything
        SCOPED_TRACE(c.path);
        const WString path = *c.path ? ProgramPath(c.path) : WString();
        const InputFileResult opened = c.follow
                                           ? files.OpenRead(path, ShareMode::kShareAll)
                                           : files.OpenReadNoFollow(path, ShareMode::kShareAll);
        ASSERT_FALSE(opened.Ok());
        EXPECT_EQ(opened.GetError().Kind(), c.kind);
        EXPECT_EQ(opened.GetError().Message(), c.message);
        // The check says what the open says.
        if (c.follow) {
            EXPECT_EQ(files.CheckReadable(path).GetError().Message(), c.message);
        }
    }
    const OutputFileResult intoNoFolder = files.CreateForWrite(ProgramPath("nofolder\\x.txt"));
    EXPECT_TRUE(intoNoFolder.ToStatus().Is(platform::ErrorKind::kGone));
    EXPECT_FALSE(files.CreateForWrite(ProgramPath("sub")).Ok());
    const Status replaced = files.ReplaceWhole(ProgramPath("nofolder\\x.txt"), "x", 1);
    EXPECT_TRUE(replaced.Is(platform::ErrorKind::kGone));
    EXPECT_NE(replaced.GetError().Message().find(std::strerror(ENOENT)), std::string::npos);
}

// Only a folder is left out of a listing, and only nothing at all is "not
// there": a link that leads nowhere or a FIFO in a folder of keys is listed
// for its reader to refuse, never passed over as absent.
TEST_F(StdFileSystemTest, ListFilesLeavesOutOnlyFoldersAndNothingThereIsGone) {
    StdFileSystem files(true);
    fs::create_directories(dir / "keys" / "inner");
    Put(dir / "keys" / "b.pub", "b");
    Put(dir / "keys" / "a.pub", "a");
    Put(dir / "keys" / "inner" / "c.pub", "c");
    fs::create_symlink(dir / "unmounted" / "d.pub", dir / "keys" / "d.pub");
    ASSERT_EQ(::mkfifo((dir / "keys" / "e.pub").c_str(), 0644), 0);
    fs::create_symlink(dir / "unmounted", dir / "dangling");
    auto listed = files.ListFiles(ProgramPath("keys"));
    ASSERT_TRUE(listed.Ok()) << listed.GetError().Message();
    std::vector<WString> names = listed.Value();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<WString>{u"a.pub", u"b.pub", u"d.pub", u"e.pub"}));

    const struct {
        const char* path;
        ErrorKind listing;   // ListFiles of the path
        ErrorKind readable;  // CheckReadable of the path
    } cases[] = {
        {"missing", ErrorKind::kGone, ErrorKind::kGone},
        {"missing\\x", ErrorKind::kGone, ErrorKind::kGone},
        {"keys\\a.pub", ErrorKind::kRefused, ErrorKind::kGone},
        {"dangling", ErrorKind::kFailed, ErrorKind::kFailed},
        {"keys\\d.pub", ErrorKind::kFailed, ErrorKind::kFailed},
        {"keys\\a.pub\\x", ErrorKind::kRefused, ErrorKind::kRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto none = files.ListFiles(ProgramPath(c.path));
        ASSERT_FALSE(none.Ok());
        EXPECT_EQ(none.GetError().Kind(), c.listing) << none.GetError().Message();
        if (std::string(c.path) == "keys\\a.pub") continue;  // a readable file
        const Status readable = files.CheckReadable(ProgramPath(c.path));
        EXPECT_TRUE(readable.Is(c.readable)) << readable.GetError().Message();
    }
}

// A file rewritten in place with its modification time set back (touch -r)
// keeps its length and times as a stamp of length and modification time
// saw them; its change time, which no owner can set back, tells it.
TEST_F(StdFileSystemTest, AStampTellsARewriteWhoseTimeWasSetBack) {
    StdFileSystem files(true);
    Put(dir / "fw.bin", "0123456789");
    const fs::file_time_type modified = fs::last_write_time(dir / "fw.bin");
    auto file = Opened(files.OpenRead(ProgramPath("fw.bin"), ShareMode::kShareAll));
    ASSERT_NE(file, nullptr);
    const auto before = file->Stamp();
    ASSERT_TRUE(before.Ok());
    EXPECT_NE(before.Value().fileNumber, 0u);
    {
        std::fstream out(dir / "fw.bin", std::ios::binary | std::ios::in | std::ios::out);
        out.write("1023456789", 10);
    }
    fs::last_write_time(dir / "fw.bin", modified);
    const auto after = file->Stamp();
    ASSERT_TRUE(after.Ok());
    EXPECT_EQ(after.Value().modified, before.Value().modified);
    EXPECT_NE(after.Value(), before.Value());
}

// Others may write into the data folder: whatever they leave under the
// result's name is replaced, never opened, followed or waited on.
TEST_F(StdFileSystemTest, ReplaceWholeReplacesWhatIsThereWithoutFollowingIt) {
    StdFileSystem files(true);
    const fs::path target = dir / "sub" / "FWoutput.txt";
    const fs::path outside = dir / "outside.txt";
    const std::function<void()> plant[] = {
        [] {},
        [&] { Put(target, std::string(100, 'o')); },
        [&] { fs::create_symlink(outside, target); },
        [&] { fs::create_symlink(dir / "nowhere", target); },
        [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); },
    };
    const char* planted[] = {"nothing", "a longer file", "a link to another file",
                             "a dangling link", "a FIFO"};
    for (std::size_t i = 0; i < std::size(plant); ++i) {
        SCOPED_TRACE(planted[i]);
        fs::remove(target);
        Put(outside, "someone else's file");
        plant[i]();
        EXPECT_TRUE(
            files.ReplaceWhole(ProgramPath("sub\\FWoutput.txt"), "Card Printer 1~updated", 22)
                .Ok());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(Content(target), "Card Printer 1~updated");
        EXPECT_EQ(Content(outside), "someone else's file");
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        EXPECT_EQ(Names(dir / "sub"), std::vector<std::string>{"FWoutput.txt"});
    }
}

TEST_F(StdFileSystemTest, AppendWholeAddsToAPlainFileOnly) {
    StdFileSystem files(true);
    const fs::path target = dir / "sub" / "history.jsonl";
    const WString path = ProgramPath("sub\\history.jsonl");
    EXPECT_TRUE(files.AppendWhole(path, "one\n", 4).Ok());
    EXPECT_TRUE(files.AppendWhole(path, "two\n", 4).Ok());
    EXPECT_EQ(Content(target), "one\ntwo\n");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_all, fs::perms::none);
    {
        // A full disk cuts the next piece short: it is taken back whole.
        testing_support::FileSizeLimit full(12);
        EXPECT_FALSE(files.AppendWhole(path, "a long third line\n", 18).Ok());
        EXPECT_EQ(Content(target), "one\ntwo\n");
        // A file the failed append made is not left behind, empty or cut.
        EXPECT_FALSE(
            files.AppendWhole(ProgramPath("sub\\new.jsonl"), "a long third line\n", 18).Ok());
        EXPECT_FALSE(fs::exists(dir / "sub" / "new.jsonl"));
    }

    // Nothing but a plain file of one name is written to: not through a
    // link, not into a FIFO (which would hold the writer up), not into a
    // folder, not into someone else's file given a second name here.
    const fs::path outside = dir / "outside.txt";
    const std::function<void()> plant[] = {
        [&] { fs::create_symlink(outside, target); },
        [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); },
        [&] { fs::create_directory(target); },
        [&] { fs::create_hard_link(outside, target); },
    };
    for (const auto& planted : plant) {
        fs::remove_all(target);
        Put(outside, "someone else's file");
        planted();
        EXPECT_FALSE(files.AppendWhole(path, "three\n", 6).Ok());
        EXPECT_EQ(Content(outside), "someone else's file");
    }
}

TEST_F(StdFileSystemTest, AppendWholeEndsACutLineFirst) {
    StdFileSystem files(true);
    const fs::path target = dir / "history.jsonl";
    // A crash cut the last line; an empty file needs nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"one\ncut", "one\ncut\ntwo\n"}, {"one\n", "one\ntwo\n"}, {"", "two\n"}};
    for (const auto& [before, after] : cases) {
        Put(target, before);
        EXPECT_TRUE(files.AppendWhole(ProgramPath("history.jsonl"), "two\n", 4).Ok());
        EXPECT_EQ(Content(target), after);
    }
}

TEST_F(StdFileSystemTest, AppendWholeDoesNotWaitForALockHeldByAnother) {
    StdFileSystem files(true);
    const fs::path target = dir / "history.jsonl";
    Put(target, "one\n");
    // Another updater, or anyone who can open the file, holds its lock.
    const int holder = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_TRUE(
        files.AppendWhole(ProgramPath("history.jsonl"), "two\n", 4).Is(platform::ErrorKind::kBusy));
    EXPECT_EQ(Content(target), "one\n");
    ::close(holder);
    EXPECT_TRUE(files.AppendWhole(ProgramPath("history.jsonl"), "two\n", 4).Ok());
    EXPECT_EQ(Content(target), "one\ntwo\n");
}

TEST_F(StdFileSystemTest, AppendWholeTakesAHistoryReadableByAllBackFromOthers) {
    StdFileSystem files(true);
    const fs::path target = dir / "history.jsonl";
    Put(target, "one\n");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    EXPECT_TRUE(files.AppendWhole(ProgramPath("history.jsonl"), "two\n", 4).Ok());
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(StdFileSystemTest, AppendedFileIsWritableByTheGroupOnlyWhenTheUmaskAllows) {
    StdFileSystem files(true);
    struct Case {
        mode_t umask;
        fs::perms groupWrite;
    };
    const Case cases[] = {
        {002, fs::perms::group_write}, {022, fs::perms::none}, {0, fs::perms::group_write}};
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "history" + std::to_string(index++) + ".jsonl";
        const mode_t previous = ::umask(c.umask);
        const platform::Status appended = files.AppendWhole(ProgramPath(name), "one\n", 4);
        ::umask(previous);
        ASSERT_TRUE(appended.Ok()) << appended.GetError().Message();
        const fs::perms perms = fs::status(dir / name).permissions();
        EXPECT_EQ(perms & fs::perms::group_write, c.groupWrite) << "umask " << c.umask;
        // Whoever can open the file can hold its lock: others cannot.
        EXPECT_EQ(perms & fs::perms::others_all, fs::perms::none) << "umask " << c.umask;
    }
}

// The data folder as the package makes it: set-group-id, of a group that is
// not the user's own. Every member appends to a history any of them made,
// whatever the umask of the one who made it.
TEST_F(StdFileSystemTest, AFileMadeInASharedFolderIsWritableByItsGroupWhateverTheUmask) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving the folder another group needs root";
    const gid_t sharedGroup = ::getegid() + 4242;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), static_cast<uid_t>(-1), sharedGroup), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    StdFileSystem files(true);
    int index = 0;
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{002}}) {
        const std::string name = "history" + std::to_string(index++) + ".jsonl";
        const mode_t previous = ::umask(mask);
        const platform::Status appended =
            files.AppendWhole(ProgramPath("shared\\" + name), "one\n", 4);
        ::umask(previous);
        ASSERT_TRUE(appended.Ok()) << appended.GetError().Message();
        struct stat status {};
        ASSERT_EQ(::stat((shared / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_gid, sharedGroup) << "umask " << mask;
        EXPECT_EQ(status.st_mode & 0777, 0660u) << "umask " << mask;
    }
}

TEST_F(StdFileSystemTest, AFailedReplacementLeavesTheFolderAsItWas) {
    StdFileSystem files(true);
    const WString path = ProgramPath("sub\\FWoutput.txt");
    const fs::path target = dir / "sub" / "FWoutput.txt";
    {
        // A write cut short, as on a full disk: the earlier file stays whole.
        Put(target, "earlier");
        FileSizeLimit limit(4);
        EXPECT_FALSE(files.ReplaceWhole(path, "Card Printer 1~updated", 22).Ok());
    }
    EXPECT_EQ(Content(target), "earlier");
    EXPECT_EQ(Names(dir / "sub"), std::vector<std::string>{"FWoutput.txt"});

    // A folder in the file's place is not replaced.
    fs::remove(target);
    fs::create_directories(target / "inner");
    EXPECT_FALSE(files.ReplaceWhole(path, "x", 1).Ok());
    EXPECT_TRUE(fs::is_directory(target / "inner"));
    EXPECT_EQ(Names(dir / "sub"), std::vector<std::string>{"FWoutput.txt"});

    EXPECT_FALSE(files.ReplaceWhole(ProgramPath("nofolder\\FWoutput.txt"), "x", 1).Ok());
    EXPECT_FALSE(files.ReplaceWhole(u"", "x", 1).Ok());
}

// Whatever the path holds at the moment of the open decides, not what it held
// at any look before: the hook swaps the file right before the open, where a
// check-then-open reader would block for ever on the FIFO.
TEST_F(StdFileSystemTest, OpenJudgesWhatWasOpenedNotThePath) {
    const fs::path input = dir / "input.txt";
    const fs::path other = dir / "other.txt";
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> swap;
        bool opensFollowing;  // OpenRead
        bool opensNoFollow;   // OpenReadNoFollow
        std::string content;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, true, true, "input"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false, false,
         ""},
        {"a link to a FIFO", [&](const fs::path& p) { fs::create_symlink(fifo, p); }, false, false,
         ""},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, false,
         false, ""},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false, false, ""},
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(other, p); }, true, false,
         "other"},
    };
    Put(other, "other");
    for (const Case& c : cases) {
        for (const bool follow : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (follow ? ", following links" : ", no links"));
            fs::remove_all(input);
            Put(input, "input");
            StdFileSystem files(true, [&](const fs::path& path) {
                ASSERT_EQ(path, input);
                if (c.name != std::string("unchanged")) fs::remove(path);
                c.swap(path);
            });
            const WString path = ProgramPath("input.txt");
            auto in = Opened(follow ? files.OpenRead(path, ShareMode::kShareAll)
                                    : files.OpenReadNoFollow(path, ShareMode::kExclusive));
            ASSERT_EQ(in != nullptr, follow ? c.opensFollowing : c.opensNoFollow);
            if (in) {
                char buffer[16];
                EXPECT_EQ(std::string(buffer, in->Read(buffer, sizeof buffer).Value()), c.content);
            }
        }
    }
}

TEST_F(StdFileSystemTest, FullDiskIsReported) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    StdFileSystem files(true);
    auto out = Opened(files.CreateForWrite(u"\\dev\\full"));
    ASSERT_NE(out, nullptr);
    const platform::Status written = out->Write("x", 1);
    const platform::Status flushed = written ? out->Flush() : written;
    EXPECT_FALSE(flushed.Ok());
    EXPECT_EQ(flushed.GetError().Message(),
              std::string("cannot write the file: ") + std::strerror(ENOSPC));
    EXPECT_FALSE(out->Close().Ok());

    // Unflushed data that only fails at the close, saying why.
    auto again = Opened(files.CreateForWrite(u"/dev/full"));
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->Write("y", 1).Ok());
    const platform::Status closed = again->Close();
    ASSERT_FALSE(closed.Ok());
    EXPECT_NE(closed.GetError().Message().find(std::strerror(ENOSPC)), std::string::npos)
        << closed.GetError().Message();
}

TEST_F(StdFileSystemTest, ReadErrorIsReturnedInTheSystemsWords) {
    // Offset 0 of the process's own memory is never mapped: reading fails.
    if (!fs::exists("/proc/self/mem")) {
        GTEST_SKIP() << "no /proc/self/mem on this system";
    }
    StdFileSystem files(true);
    auto in = Opened(files.OpenRead(u"/proc/self/mem", ShareMode::kShareAll));
    ASSERT_NE(in, nullptr);
    char buffer[16];
    const tessivon::Result<std::size_t> read = in->Read(buffer, sizeof buffer);
    ASSERT_FALSE(read.Ok());
    EXPECT_EQ(read.GetError().Message(), std::string("read error: ") + std::strerror(EIO));
}

TEST(UtfTest, RoundTripsAndReplacesWhatIsMalformed) {
    EXPECT_EQ(Utf8ToWide("Caf\xc3\xa9 \xe2\x80\xa2 \xf0\x9f\x98\x80"),
              u"Caf\u00e9 \u2022 \U0001F600");
    EXPECT_EQ(WideToUtf8(u"Caf\u00e9 \u2022 \U0001F600"),
              "Caf\xc3\xa9 \xe2\x80\xa2 \xf0\x9f\x98\x80");
    struct Case {
        std::string bytes;
        WString wide;
    } malformed[] = {
        {"\xe9", u"\uFFFD"},  // Latin-1, not UTF-8
        {"a\x80"
         "b",
         u"a\uFFFDb"},                                      // stray continuation
        {"\xc0\xaf", u"\uFFFD\uFFFD"},                      // overlong
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xe2\x80", u"\uFFFD\uFFFD"},                      // cut short
    };
    for (const Case& c : malformed) {
        EXPECT_EQ(Utf8ToWide(c.bytes), c.wide) << c.bytes.size() << " bytes";
    }
    EXPECT_EQ(WideToUtf8(WString(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00)), "a?b?");
}

TEST(StdSystemTest, ConfigFolderIsTheAdministratorsUnlessOverridden) {
    StdSystem system;
    WString folder;
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        if (unset == nullptr) {
            ::unsetenv("TESSIVON_CONFIG_DIR");
        } else {
            ::setenv("TESSIVON_CONFIG_DIR", unset, 1);
        }
        ASSERT_TRUE(system.ConfigFolder().Ok());
        folder = system.ConfigFolder().Value();
        EXPECT_EQ(folder, u"/etc/tessivon-updater");
    }
    // Not the data folder's variable.
    ::setenv("TESSIVON_COMMON_APPDATA", "/srv/data", 1);
    ASSERT_TRUE(system.ConfigFolder().Ok());
    folder = system.ConfigFolder().Value();
    EXPECT_EQ(folder, u"/etc/tessivon-updater");
    ::unsetenv("TESSIVON_COMMON_APPDATA");
    ::setenv("TESSIVON_CONFIG_DIR", "/opt/k\xc3\xa9ys/", 1);
    ASSERT_TRUE(system.ConfigFolder().Ok());
    folder = system.ConfigFolder().Value();
    EXPECT_EQ(folder, u"/opt/k\u00e9ys");
    ::unsetenv("TESSIVON_CONFIG_DIR");
}

TEST(StdSystemTest, AppDataOverrideAndTextConversions) {
    StdSystem system(u"/var/lib");
    WString folder;
    ::setenv("TESSIVON_COMMON_APPDATA", "", 1);
    EXPECT_FALSE(AppDataOverride().has_value());
    ASSERT_TRUE(system.CommonAppDataFolder().Ok());
    folder = system.CommonAppDataFolder().Value();
    EXPECT_EQ(folder, u"/var/lib");
    ::setenv("TESSIVON_COMMON_APPDATA", "/tmp/d\xc3\xa9j\xc3\xa0/", 1);
    ASSERT_TRUE(system.CommonAppDataFolder().Ok());
    folder = system.CommonAppDataFolder().Value();
    EXPECT_EQ(folder, u"/tmp/d\u00e9j\u00e0");
    ::unsetenv("TESSIVON_COMMON_APPDATA");
    EXPECT_FALSE(AppDataOverride().has_value());

    ASSERT_TRUE(system.CurrentDirectory().Ok());

    folder = system.CurrentDirectory().Value();
    EXPECT_EQ(folder, Utf8ToWide(fs::current_path().string()));
    EXPECT_EQ(system.WideToAnsi(u"\u00e9"), "\xc3\xa9");
    EXPECT_EQ(system.AnsiToWide("\xff"), u"\uFFFD");
}

TEST(NullBackendTest, HasNoPrinters) {
    auto backend = CreateNullBackend();
    const PrinterSurvey survey = backend->Printers().Survey();
    EXPECT_FALSE(survey.available.has_value());
    EXPECT_EQ(survey.unavailableReason, ErrorKind::kGone);
    EXPECT_TRUE(survey.recorded.empty());
    Status status;
    EXPECT_EQ(
        backend->Printers().Open(AttachedPrinter{u"usb:1", u"0031", u"S1", u"Printer"}, status),
        nullptr);
    EXPECT_TRUE(status.Is(ErrorKind::kGone));
}

}  // namespace
}  // namespace platform::portable
