// The portable back-end pieces: files over the C library, UTF-8 text, the
// data-folder override and the null back end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/portable/null_backend.h"
#include "platform/portable/std_file_system.h"
#include "platform/portable/std_system.h"
#include "platform/portable/utf.h"

namespace platform::portable {
namespace {

namespace fs = std::filesystem;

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
    fs::path dir;
};

TEST_F(StdFileSystemTest, BackslashesBecomeSlashesOnlyWhenAsked) {
    StdFileSystem files(true);
    auto out = files.CreateForWrite(ProgramPath("sub\\FWoutput.txt"));
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->Write("Card Printer 1~updated", 22));
    ASSERT_TRUE(out->Close());
    EXPECT_EQ(fs::file_size(dir / "sub" / "FWoutput.txt"), 22u);

    auto in = files.OpenRead(ProgramPath("sub\\FWoutput.txt"), ShareMode::kShareAll);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Length(), 22u);
    char buffer[64];
    EXPECT_EQ(in->Read(buffer, 10), 10u);
    in->SeekToBegin();
    EXPECT_EQ(in->Read(buffer, sizeof buffer), 22u);
    EXPECT_EQ(std::string(buffer, 22), "Card Printer 1~updated");
    EXPECT_EQ(in->Read(buffer, sizeof buffer), 0u);
    in->Close();
    EXPECT_THROW(in->Read(buffer, 1), CFileException);

    // Without translation the backslash is part of the file name.
    StdFileSystem literal(false);
    const WString name = Utf8ToWide((dir / "a\\b.txt").string());
    ASSERT_NE(literal.CreateForWrite(name), nullptr);
    EXPECT_TRUE(fs::exists(dir / "a\\b.txt"));
    EXPECT_TRUE(files.Delete(ProgramPath("sub\\FWoutput.txt")));
    EXPECT_FALSE(files.Delete(ProgramPath("sub\\FWoutput.txt")));
    EXPECT_FALSE(files.Delete(ProgramPath("sub")));
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

TEST_F(StdFileSystemTest, MissingFilesAndFoldersDoNotOpen) {
    StdFileSystem files(true);
    EXPECT_EQ(files.OpenRead(ProgramPath("missing.txt"), ShareMode::kShareAll), nullptr);
    EXPECT_EQ(files.OpenRead(ProgramPath("sub"), ShareMode::kExclusive), nullptr);
    EXPECT_EQ(files.OpenRead(u"", ShareMode::kShareAll), nullptr);
    EXPECT_EQ(files.CreateForWrite(ProgramPath("nofolder\\x.txt")), nullptr);
    EXPECT_EQ(files.CreateForWrite(ProgramPath("sub")), nullptr);
}

TEST_F(StdFileSystemTest, FullDiskIsReported) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    StdFileSystem files(true);
    auto out = files.CreateForWrite(u"\\dev\\full");
    ASSERT_NE(out, nullptr);
    const bool written = out->Write("x", 1);
    const bool flushed = out->Flush();
    EXPECT_FALSE(written && flushed);
    EXPECT_FALSE(out->Close());

    // Unflushed data that only fails at the close.
    auto again = files.CreateForWrite(u"/dev/full");
    ASSERT_NE(again, nullptr);
    again->Write("y", 1);
    EXPECT_FALSE(again->Close());
}

TEST_F(StdFileSystemTest, ReadErrorThrows) {
    // Offset 0 of the process's own memory is never mapped: reading fails.
    if (!fs::exists("/proc/self/mem")) {
        GTEST_SKIP() << "no /proc/self/mem on this system";
    }
    StdFileSystem files(true);
    auto in = files.OpenRead(u"/proc/self/mem", ShareMode::kShareAll);
    ASSERT_NE(in, nullptr);
    char buffer[16];
    EXPECT_THROW(in->Read(buffer, sizeof buffer), CFileException);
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

TEST(StdSystemTest, AppDataOverrideAndTextConversions) {
    StdSystem system(u"/var/lib");
    WString folder;
    ::setenv("TESSIVON_COMMON_APPDATA", "", 1);
    EXPECT_FALSE(AppDataOverride().has_value());
    ASSERT_TRUE(system.CommonAppDataFolder(folder));
    EXPECT_EQ(folder, u"/var/lib");
    ::setenv("TESSIVON_COMMON_APPDATA", "/tmp/d\xc3\xa9j\xc3\xa0/", 1);
    ASSERT_TRUE(system.CommonAppDataFolder(folder));
    EXPECT_EQ(folder, u"/tmp/d\u00e9j\u00e0");
    ::unsetenv("TESSIVON_COMMON_APPDATA");
    EXPECT_FALSE(AppDataOverride().has_value());

    EXPECT_TRUE(system.IsNtFamily());
    ASSERT_TRUE(system.CurrentDirectory(folder));
    EXPECT_EQ(folder, Utf8ToWide(fs::current_path().string()));
    EXPECT_EQ(system.WideToAnsi(u"\u00e9"), "\xc3\xa9");
    EXPECT_EQ(system.AnsiToWide("\xff"), u"\uFFFD");
}

TEST(NullBackendTest, HasNoDevicesAndNoRegistry) {
    auto backend = CreateNullBackend();
    auto list = backend->DeviceSetup().GetPresentInterfaces(kGuidDevInterfaceUsbDevice);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->EnumInterface(0), EnumResult::NoMoreItems);
    EXPECT_EQ(backend->DeviceIo().OpenExisting(u"\\\\?\\usb#x", kAccessRead, kShareRead),
              kInvalidHandle);
    EXPECT_EQ(backend->Registry().OpenLocalMachineKey(u"SYSTEM"), nullptr);
    EXPECT_TRUE(backend->System().IsNtFamily());
}

}  // namespace
}  // namespace platform::portable
