// The Win32 back end against the real API (run under Wine on the build
// machine). The registry and the USB device list come from data/machine.reg,
// imported into the test prefix before the tests run.
#include "platform/win32/win32_backend.h"

#include "link/byte_link.h"
#include "platform/recording/capture_file.h"
#include "platform/stop_control.h"
#include "protocol/message_protocol.h"
#include "update/firmware_update.h"

// windows.h first: shlobj.h relies on its types.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform::win32 {

using namespace platform::windows;

namespace {

// Read below HKEY_LOCAL_MACHINE. The names expected under it are those of the imported
// machine.reg, so that file and these tests change together.
const WString kPrinters = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

// GetTempPathW ends its result with a backslash, so callers append a file name directly.
std::wstring TempFolder() {
    wchar_t buffer[MAX_PATH];
    GetTempPathW(MAX_PATH, buffer);
    return buffer;
}

WString W(const std::wstring& text) { return FromWide(text.c_str(), text.size()); }

// The open file, or nothing when the open failed.
template <typename File>
std::unique_ptr<File> Opened(tessivon::Result<std::unique_ptr<File>> opened) {
    // The error is dropped here; tests that check its kind or message keep the Result itself. The
    // move is needed because a unique_ptr cannot be copied.
    return opened ? std::move(opened).Value() : nullptr;
}

TEST(Win32Registry, OpensKeysCaseInsensitivelyAndReadsStrings) {
    Win32Registry registry;
    // Written in lower case throughout, while the last check below uses mixed case for the same
    // branch: registry names are matched without regard to case.
    auto key = registry.OpenLocalMachineKey(
        u"system\\currentcontrolset\\enum\\usb\\vid_5e2a&pid_0031\\testsn01");
    ASSERT_NE(key, nullptr);
    WString value;
    ASSERT_TRUE(key->QueryString(u"parentIdPrefix", 256, value));
    EXPECT_EQ(value, u"7&2f3a5b1&0");

    // A missing key gives a null pointer, which callers have to test before they query anything.
    EXPECT_EQ(registry.OpenLocalMachineKey(u"SYSTEM\\CurrentControlSet\\Enum\\USB\\nothing"),
              nullptr);
}

TEST(Win32Registry, QueryStringFailsWithoutTouchingTheValue) {
    Win32Registry registry;
    auto key = registry.OpenLocalMachineKey(kPrinters + u"\\Card Printer Back Office\\PnPData");
    ASSERT_NE(key, nullptr);
    // 39 characters, so 78 bytes of UTF-16 and 80 with the terminator. The sizes in the table
    // below are bytes: 78 is refused and 80 is just enough.
    const WString id = u"USBPRINT\\TESSIVONCARD\\7&99AA11&0&USB001";
    struct Case {
        const char16_t* name;
        std::size_t bytes;
        bool ok;
    } cases[] = {
        {u"DeviceInstanceId", 512, true},
        // Exactly the characters, no room for the terminator.
        {u"DeviceInstanceId", id.size() * 2, false},
        {u"DeviceInstanceId", id.size() * 2 + 2, true},
        {u"Missing", 512, false},
        {u"Sequence", 512, false},  // a number, not a string
    };
    for (const auto& c : cases) {
        // Set afresh for each case, so that a failed query which cleared or partly filled the
        // value would show.
        WString value = u"untouched";
        EXPECT_EQ(key->QueryString(c.name, c.bytes, value), c.ok) << c.bytes;
        EXPECT_EQ(value, c.ok ? id : u"untouched");
    }
}

TEST(Win32Registry, EnumeratesSubkeysUntilTheEndOrANameThatDoesNotFit) {
    Win32Registry registry;
    auto key = registry.OpenLocalMachineKey(kPrinters);
    ASSERT_NE(key, nullptr);
    std::vector<WString> names;
    WString name;
    // The index starts at 0 and grows by one until the first refusal. The size here counts
    // characters, unlike the bytes of QueryString.
    for (std::uint32_t i = 0; key->EnumSubkeyName(i, 256, name); ++i) names.push_back(name);
    const std::vector<WString> expected{u"Card Printer Back Office", u"Card Printer Front Desk",
                                        u"Office Laser"};
    EXPECT_EQ(names, expected);

    // "Card Printer Back Office" is 24 characters: 24 leave no room for the
    // terminator, 25 do.
    EXPECT_FALSE(key->EnumSubkeyName(0, 24, name));
    ASSERT_TRUE(key->EnumSubkeyName(0, 25, name));
    EXPECT_EQ(name, u"Card Printer Back Office");
}

TEST(Win32DeviceSetup, ListsThePresentUsbInterfacesWithTheirPaths) {
    Win32DeviceSetup setup;
    auto list = setup.GetPresentInterfaces(kGuidDevInterfaceUsbDevice);
    ASSERT_NE(list, nullptr);
    std::vector<WString> paths;
    std::uint32_t index = 0;
    // The index is kept after the loop: the same position must report the end of the list and not
    // some other failure.
    for (; list->EnumInterface(index) == EnumResult::Ok; ++index) {
        WString path;
        ASSERT_TRUE(list->GetInterfacePath(index, path));
        paths.push_back(path);
    }
    EXPECT_EQ(list->EnumInterface(index), EnumResult::NoMoreItems);
    // Three devices, one of them with another vendor id: the list holds every present USB device,
    // and picking out printers is left to the caller.
    ASSERT_EQ(paths.size(), 3u);
    const WString guid = u"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    // Searched for rather than compared by position, so the test does not depend on the order in
    // which the system lists devices.
    EXPECT_NE(
        std::find(paths.begin(), paths.end(), u"\\\\?\\usb#vid_5e2a&pid_0031#testsn01" + guid),
        paths.end());
    EXPECT_NE(
        std::find(paths.begin(), paths.end(), u"\\\\?\\usb#vid_5e2a&pid_0032#testsn02" + guid),
        paths.end());
    EXPECT_NE(
        std::find(paths.begin(), paths.end(), u"\\\\?\\usb#vid_046d&pid_c077#5&1a2b3c&0&1" + guid),
        paths.end());
}

TEST(Win32DeviceSetup, AnotherClassListsNothing) {
    Win32DeviceSetup setup;
    // A made-up class with no devices. The result is an empty list, not a null pointer, so finding
    // nothing can be told from failing to ask.
    const InterfaceClassGuid other{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    auto list = setup.GetPresentInterfaces(other);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->EnumInterface(0), EnumResult::NoMoreItems);
}

// Gives each test one file path in the temporary folder, cleared before and after. The name is
// fixed, so two runs at once on one machine would disturb each other.
class Win32FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is only chosen here and the file does not exist until Store or CreateForWrite
        // makes it. Deleting it fails when no earlier run left it behind, so that status is
        // dropped.
        m_path = W(TempFolder() + L"tessivon-io-test.bin");
        (void)m_files.Delete(m_path);
    }
    void TearDown() override { (void)m_files.Delete(m_path); }

    // Writes the whole file anew and closes it, so no handle of its own stays open. A failed
    // assertion in here leaves only this helper; the calling test goes on.
    void Store(const std::string& bytes) {
        auto out = Opened(m_files.CreateForWrite(m_path));
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(out->Write(bytes.data(), bytes.size()).Ok());
        ASSERT_TRUE(out->Flush().Ok());
        ASSERT_TRUE(out->Close().Ok());
    }

    Win32FileSystem m_files;
    WString m_path;
};

TEST_F(Win32FileTest, ReadsLengthSeeksAndFailsAfterClose) {
    Store("0123456789");
    auto in = Opened(m_files.OpenRead(m_path, ShareMode::kShareAll));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Length().Value(), 10u);
    char buffer[16] = {};
    // Of ten bytes, the first read takes 4, the second gets the remaining 6 although it asks for
    // 16, and the third gets 0. The end of the file is a success with no bytes, not an error.
    EXPECT_EQ(in->Read(buffer, 4).Value(), 4u);
    EXPECT_EQ(in->Read(buffer + 4, 16).Value(), 6u);
    EXPECT_EQ(in->Read(buffer, 16).Value(), 0u);
    // Back to the start, so the next three bytes are "012" again.
    EXPECT_TRUE(in->SeekToBegin().Ok());
    EXPECT_EQ(in->Read(buffer, 3).Value(), 3u);
    EXPECT_EQ(std::string(buffer, 3), "012");
    EXPECT_TRUE(in->Close().Ok());
    // After Close every call reports an error, a second Close included.
    EXPECT_FALSE(in->Length().Ok());
    EXPECT_FALSE(in->Read(buffer, 1).Ok());
    EXPECT_FALSE(in->Close().Ok());
}

TEST_F(Win32FileTest, StampFollowsWritesToTheOpenFile) {
    Store("0123456789");
    auto in = Opened(m_files.OpenRead(m_path, ShareMode::kShareAll));
    ASSERT_NE(in, nullptr);
    const FileStamp first = in->Stamp().Value();
    EXPECT_EQ(first.length, 10u);
    EXPECT_NE(first.modified, 0u);
    // Two stamps of an unchanged file have to be equal, or a caller comparing them would see
    // changes that never happened.
    EXPECT_EQ(in->Stamp().Value(), first) << "nothing changed";
    // Written by another handle while this one is open: a new length.
    Store("0123456789ab");
    // The open file sees the new length of 12 without being opened again. The time is not
    // compared, since two writes close together may carry the same one.
    EXPECT_EQ(in->Stamp().Value().length, 12u);
    EXPECT_TRUE(in->Close().Ok());
    EXPECT_FALSE(in->Stamp().Ok());
}

TEST_F(Win32FileTest, RewritingReplacesTheWholeContent) {
    // 26 characters, then 5: a write that did not cut the file first would leave the old tail and
    // a length of 26.
    Store("a much longer earlier text");
    Store("short");
    auto in = Opened(m_files.OpenRead(m_path, ShareMode::kShareAll));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Length().Value(), 5u);
}

TEST_F(Win32FileTest, ExclusiveOpenFailsWhileTheFileIsInUse) {
    Store("x");
    auto first = Opened(m_files.OpenRead(m_path, ShareMode::kShareAll));
    ASSERT_NE(first, nullptr);
    // An exclusive open shares nothing, so it fails as long as `first` has the file open, even
    // though `first` itself shares everything.
    EXPECT_FALSE(m_files.OpenRead(m_path, ShareMode::kExclusive).Ok());
    // Destroying the file object closes its handle, and that alone makes the exclusive open below
    // succeed.
    first.reset();
    EXPECT_TRUE(m_files.OpenRead(m_path, ShareMode::kExclusive).Ok());
}

// Summing and sending never reach the printer here: a link that takes
// nothing.
class NoLink : public IByteLink {
public:
    void Close() override {}
    tessivon::Result<std::size_t> Read(unsigned char*, int, bool) override {
        return tessivon::Error(tessivon::ErrorKind::kTimedOut, "no printer");
    }
    tessivon::Status Write(const unsigned char*, int) override {
        return tessivon::Error(tessivon::ErrorKind::kFailed, "no printer");
    }
};

// Several stations update from one catalog on a share, and several printers
// of one family from one file: each holds the file from its sum to its last
// byte, so the others must still be able to read it; changing it stays
// refused.
TEST_F(Win32FileTest, FirmwareBeingSentIsReadByOthersButNotChanged) {
    Store(std::string(5000, '\x5A'));
    NoLink link;
    Win32Clock clock;
    Win32System system;
    // Needed only to construct the updates. This test calls nothing but Check, which reads the
    // file.
    MessageProtocol protocol(link, clock, system);
    FirmwareUpdate first(protocol, m_files, clock);
    FirmwareUpdate second(protocol, m_files, clock);
    // The file stays open inside `first` after Check returns. That held handle is what refuses the
    // writer and the exclusive open at the end, so both updates must still be alive there.
    const FirmwareUpdate::Checked checked = first.Check(m_path);
    ASSERT_FALSE(checked.refusal.has_value());
    EXPECT_EQ(checked.size, 5000u);
    const FirmwareUpdate::Checked alongside = second.Check(m_path);
    EXPECT_FALSE(alongside.refusal.has_value()) << "a second reader of the firmware is shut out";
    // Both sums are taken over the same unchanged bytes, so the second reader must arrive at the
    // same value.
    EXPECT_EQ(alongside.byteSum, checked.byteSum);
    EXPECT_FALSE(m_files.CreateForWrite(m_path).Ok()) << "the firmware was opened for writing";
    EXPECT_FALSE(m_files.OpenRead(m_path, ShareMode::kExclusive).Ok());
}

TEST_F(Win32FileTest, MissingFilesAndFoldersDoNotOpen) {
    EXPECT_FALSE(m_files.OpenRead(m_path, ShareMode::kShareAll).Ok());
    // Deleting a missing file is an error, which is why SetUp and TearDown ignore the status.
    EXPECT_FALSE(m_files.Delete(m_path).Ok());
    // A folder is refused too, although its path exists.
    EXPECT_FALSE(m_files.OpenRead(W(TempFolder()), ShareMode::kShareAll).Ok());
    EXPECT_FALSE(m_files.CreateForWrite(W(TempFolder() + L"no-such-folder\\x.txt")).Ok());
}

// --record's file on Windows: created new (never over a file), holding a
// capture in USBPcap's layout as Wireshark reads it.
TEST_F(Win32FileTest, ARecordingIsCreatedNewInUsbPcapLayout) {
    auto created = m_files.CreateNew(m_path);
    ASSERT_TRUE(created.Ok()) << created.GetError().Message();
    // The writer takes over the open file, so `created` is empty from here on and closing goes
    // through the writer.
    platform::recording::CaptureWriter writer(std::move(created).Value(),
                                              platform::recording::UsbLinkType::kUsbPcap);
    ASSERT_TRUE(writer.Start().Ok());
    platform::recording::UsbEvent event;
    // The top bit of an endpoint address gives the direction; it is clear here, so the three bytes
    // go from the host to the device.
    event.endpoint = 0x01;
    event.length = 3;
    event.data = {'R', 'E', 'Q'};
    ASSERT_TRUE(writer.Write(event).Ok());
    ASSERT_TRUE(writer.Close().Ok());
    auto in = Opened(m_files.OpenRead(m_path, ShareMode::kShareAll));
    ASSERT_NE(in, nullptr);
    // 24 bytes of file header, 16 of record header, 27 of USBPcap's, 3 of data.
    EXPECT_EQ(in->Length().Value(), 70u);
    char header[24] = {};
    ASSERT_EQ(in->Read(header, sizeof header).Value(), sizeof header);
    // A pcap header keeps its link type in the four bytes from offset 20, lowest byte first, so
    // 249 fits into the first one. The cast is needed because a signed char would read it as a
    // negative number.
    EXPECT_EQ(static_cast<unsigned char>(header[20]), 249u) << "USBPcap's link type";
    ASSERT_TRUE(in->Close().Ok());

    // The recording from above still exists, so creating it again must be refused with a kind of
    // its own, leaving the earlier capture alone.
    const auto again = m_files.CreateNew(m_path);
    ASSERT_FALSE(again.Ok());
    EXPECT_EQ(again.GetError().Kind(), tessivon::ErrorKind::kRefused);
}

TEST_F(Win32FileTest, ListFilesNamesTheFilesOfAFolderOnly) {
    const WString folder = W(TempFolder() + L"tessivon-list-test");
    // The results are ignored, since the folders may still be there from a run that was cut short.
    CreateDirectoryW(ToWide(folder).c_str(), nullptr);
    CreateDirectoryW(ToWide(folder + u"\\inner").c_str(), nullptr);
    for (const WString& name : {WString(u"b.pub"), WString(u"a.pub")}) {
        auto out = Opened(m_files.CreateForWrite(folder + u"\\" + name));
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(out->Close().Ok());
    }
    auto listed = m_files.ListFiles(folder);
    ASSERT_TRUE(listed.Ok()) << listed.GetError().Message();
    std::vector<WString> names = listed.Value();
    // Sorted before comparing, as the order of a listing is not part of what is checked. "inner"
    // must be absent from it.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<WString>{u"a.pub", u"b.pub"}));
    // A missing folder is an error of kind kGone, so a caller can tell it from a folder without
    // files.
    const auto missing = m_files.ListFiles(folder + u"\\none");
    ASSERT_FALSE(missing.Ok());
    EXPECT_EQ(missing.GetError().Kind(), ErrorKind::kGone);

    for (const WString& name : {WString(u"b.pub"), WString(u"a.pub")}) {
        (void)m_files.Delete(folder + u"\\" + name);
    }
    // RemoveDirectoryW takes only empty folders, so the files go first, then the inner folder,
    // then the outer one.
    RemoveDirectoryW(ToWide(folder + u"\\inner").c_str());
    RemoveDirectoryW(ToWide(folder).c_str());
}

// The result file of the shared data folder: written aside, then moved over
// whatever holds its name.
class Win32ReplaceTest : public ::testing::Test {
protected:
    // Clear comes first because CreateDirectoryW fails on a folder that already exists. m_folder
    // ends with a backslash, so names are appended to it directly.
    void SetUp() override {
        m_folder = TempFolder() + L"tessivon-replace-test\\";
        Clear();
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
    }
    void TearDown() override { Clear(); }

    // DeleteFileW fails on a folder, so RemoveDirectoryW gets the second try. This goes one level
    // deep: a test that puts files into a subfolder has to remove them itself. If the folder is
    // missing, nothing happens.
    void Clear() {
        for (const std::wstring& name : Names()) {
            const std::wstring path = m_folder + name;
            if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
        }
        RemoveDirectoryW(m_folder.c_str());
    }
    // The folder's entries, sorted: a temporary file left behind shows.
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((m_folder + L"*").c_str(), &found);
        // A folder that does not exist gives an empty list, which Clear relies on in the first
        // run.
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(name);
        } while (FindNextFileW(search, &found));
        // An open search keeps the folder in use and could hinder Clear from removing it.
        FindClose(search);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Read(const std::wstring& name) {
        auto in = Opened(m_files.OpenRead(W(m_folder + name), ShareMode::kShareAll));
        if (!in) return "<none>";
        char buffer[256];
        return std::string(buffer, in->Read(buffer, sizeof buffer).Value());
    }
    bool Replace(const std::wstring& name, const std::string& bytes) {
        return m_files.ReplaceWhole(W(m_folder + name), bytes.data(), bytes.size()).Ok();
    }

    Win32FileSystem m_files;
    std::wstring m_folder;
};

TEST_F(Win32ReplaceTest, ReplacesAnExistingFileWhole) {
    ASSERT_TRUE(Replace(L"FWoutput.txt", "a much longer earlier result"));
    // The second text is shorter than the first, so a remainder of the first would show in the
    // comparison. The listing then proves that the file written aside is gone as well.
    ASSERT_TRUE(Replace(L"FWoutput.txt", "Card Printer 1~updated"));
    EXPECT_EQ(Read(L"FWoutput.txt"), "Card Printer 1~updated");
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"FWoutput.txt"});
}

TEST_F(Win32ReplaceTest, AFailedReplacementLeavesNoTemporaryFile) {
    const std::wstring folderInItsPlace = m_folder + L"FWoutput.txt";
    // A folder that holds the target's name lets the new content be written aside but makes the
    // final move fail, the point at which a temporary file could be left behind.
    ASSERT_TRUE(CreateDirectoryW(folderInItsPlace.c_str(), nullptr));
    EXPECT_FALSE(Replace(L"FWoutput.txt", "Card Printer 1~updated"));
    EXPECT_NE(GetFileAttributesW(folderInItsPlace.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"FWoutput.txt"});
    EXPECT_FALSE(Replace(L"no-such-folder\\FWoutput.txt", "x"));
}

TEST_F(Win32ReplaceTest, AppendersAtOnceNeverMixTheirPieces) {
    constexpr int kAppenders = 4;
    constexpr int kPiecesEach = 50;
    std::vector<std::thread> appenders;
    for (int a = 0; a < kAppenders; ++a) {
        appenders.emplace_back([this, a] {
            // Each its own file system, as separate programs have.
            Win32FileSystem own;
            // 3001 bytes: one letter 3000 times and a line end. Each thread has its own letter,
            // 'a' to 'd', so bytes from two threads within one line can be told apart.
            const std::string piece = std::string(3000, static_cast<char>('a' + a)) + "\n";
            for (int i = 0; i < kPiecesEach; ++i) {
                // A lock held by another appender is not waited for: the
                // caller tries again.
                Status result;
                // Only kBusy is tried again; any other result ends the loop and is checked below.
                while ((result = own.AppendWhole(W(m_folder + L"history.jsonl"), piece.data(),
                                                 piece.size()))
                           .Is(tessivon::ErrorKind::kBusy)) {
                    std::this_thread::yield();
                }
                EXPECT_TRUE(result.Ok()) << result.GetError().Message();
            }
        });
    }
    for (std::thread& appender : appenders) appender.join();
    auto in = Opened(m_files.OpenRead(W(m_folder + L"history.jsonl"), ShareMode::kShareAll));
    ASSERT_NE(in, nullptr);
    std::string text(static_cast<std::size_t>(in->Length().Value()), '\0');
    ASSERT_EQ(in->Read(text.data(), text.size()).Value(), text.size());
    // 4 appenders with 50 pieces of 3001 bytes make 600200 bytes. A lost or overwritten piece
    // would leave fewer.
    ASSERT_EQ(text.size(), static_cast<std::size_t>(kAppenders * kPiecesEach * 3001));
    for (std::size_t line = 0; line < text.size(); line += 3001) {
        // From the start of a line, the first character that differs must be its line end, 3000
        // further on. For the second line, starting at 3001, that is 6001; a foreign letter would
        // be found earlier.
        EXPECT_EQ(text.find_first_not_of(text[line], line), line + 3000) << "line at " << line;
    }
    // Nothing but a plain file is appended to.
    const std::wstring folderInItsPlace = m_folder + L"folder.jsonl";
    ASSERT_TRUE(CreateDirectoryW(folderInItsPlace.c_str(), nullptr));
    EXPECT_FALSE(m_files.AppendWhole(W(folderInItsPlace), "x\n", 2).Ok());
}

TEST_F(Win32ReplaceTest, AppendEndsACutLineAndNeitherWaitsForALockNorWritesASecondName) {
    const WString path = W(m_folder + L"history.jsonl");
    // The last line has no line end, as after a write that was cut off. The append has to end it
    // first, or "two" would be joined to "cut".
    ASSERT_TRUE(Replace(L"history.jsonl", "one\ncut"));
    EXPECT_TRUE(m_files.AppendWhole(path, "two\n", 4).Ok());
    EXPECT_EQ(Read(L"history.jsonl"), "one\ncut\ntwo\n");

    // Another updater, or anyone who can open the file, holds its lock.
    HANDLE holder = CreateFileW((m_folder + L"history.jsonl").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // Zeroed, so the lock starts at offset 0; the two MAXDWORD halves of the length make it cover
    // the whole file. The holder shares reading and writing, so what stops the append is the lock
    // and not the open.
    OVERLAPPED whole{};
    ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
    // Comes back as busy while the lock is held by this same thread; an append that waited for the
    // lock would hang the test here.
    EXPECT_TRUE(m_files.AppendWhole(path, "three\n", 6).Is(tessivon::ErrorKind::kBusy));
    // Released before the file is read again, because an exclusive lock also keeps other handles
    // from reading the locked bytes.
    UnlockFileEx(holder, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(holder);
    EXPECT_EQ(Read(L"history.jsonl"), "one\ncut\ntwo\n");

    // A second name for someone else's file.
    ASSERT_TRUE(Replace(L"theirs.txt", "someone else's file"));
    // CreateHardLinkW does not replace a file, so the name has to be free first.
    ASSERT_TRUE(DeleteFileW((m_folder + L"history.jsonl").c_str()));
    ASSERT_TRUE(CreateHardLinkW((m_folder + L"history.jsonl").c_str(),
                                (m_folder + L"theirs.txt").c_str(), nullptr));
    // Both names lead to the same content, so an append through this one would change theirs.txt.
    // The next check shows that it did not.
    EXPECT_FALSE(m_files.AppendWhole(path, "three\n", 6).Ok());
    EXPECT_EQ(Read(L"theirs.txt"), "someone else's file");
}

TEST_F(Win32ReplaceTest, NoFollowOpensFilesAndRefusesLinks) {
    ASSERT_TRUE(Replace(L"printer.txt", "*Card Printer 1\r\n"));
    auto in = Opened(m_files.OpenReadNoFollow(W(m_folder + L"printer.txt"), ShareMode::kShareAll));
    ASSERT_NE(in, nullptr);
    // One asterisk, 14 characters of name and the two of the line end make 17: the bytes are
    // counted as stored, without line-end conversion.
    EXPECT_EQ(in->Length().Value(), 17u);
    in.reset();
    const std::wstring link = m_folder + L"link.txt";
    // Making a symbolic link can need a privilege that the account lacks, so a refusal skips the
    // rest instead of failing it.
    if (!CreateSymbolicLinkW(link.c_str(), (m_folder + L"printer.txt").c_str(), 0)) {
        GTEST_SKIP() << "this system makes no symbolic links here";
    }
    // The link itself opens, so a refusal is the file layer's own check.
    HANDLE itself = CreateFileW(link.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (itself == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this system does not open a link itself";
    CloseHandle(itself);
    EXPECT_FALSE(m_files.OpenReadNoFollow(W(link), ShareMode::kShareAll).Ok());
}

// A printer another program holds, opened through the real device calls:
// the open names its kind and the system's own words and code.
TEST_F(Win32FileTest, APrinterHeldByAnotherProgramIsBusyInTheSystemsWords) {
    // An ordinary folder plays the device: the printer's locator is its path, and the two files in
    // it stand where the pipes would be.
    const std::wstring device = TempFolder() + L"tessivon-held-printer";
    CreateDirectoryW(device.c_str(), nullptr);
    for (const wchar_t* pipe : {L"\\PIPE00", L"\\PIPE01"}) {
        HANDLE made = CreateFileW((device + pipe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(made, INVALID_HANDLE_VALUE);
        CloseHandle(made);
    }
    // Sharing mode 0 keeps everyone else out, so the directory's own open of PIPE00 meets a
    // sharing violation, which is Windows error 32.
    HANDLE holder = CreateFileW((device + L"\\PIPE00").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Win32DeviceSetup setup;
    Win32DeviceIo io;
    Win32Registry registry;
    Win32Version version;
    WindowsPrinterDirectory directory(setup, io, registry, version);
    AttachedPrinter printer;
    printer.locator = W(device);
    Status status;
    EXPECT_EQ(directory.Open(printer, status), nullptr);
    // Closed and deleted before the expectations, since an open file could not be deleted. The
    // status keeps its message for the checks below.
    CloseHandle(holder);
    for (const wchar_t* pipe : {L"\\PIPE00", L"\\PIPE01"}) DeleteFileW((device + pipe).c_str());
    RemoveDirectoryW(device.c_str());
    EXPECT_TRUE(status.Is(tessivon::ErrorKind::kBusy));
    const std::string message = status.GetError().Message();
    const std::string start = "opening the write pipe: busy: ";
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
    EXPECT_NE(message.find("(error 32)"), std::string::npos) << message;
    // Longer than the opening words and the code together, so there must be further text, which is
    // the system's description. Its wording varies with the language and is not compared.
    EXPECT_GT(message.size(), start.size() + std::string("(error 32)").size())
        << "the system's own words: " << message;
}

TEST_F(Win32FileTest, DeviceIoHonoursAccessAndSharing) {
    Store("");
    Win32DeviceIo io;
    const Handle writer = io.OpenExisting(m_path, kAccessWrite, kShareWrite).handle;
    ASSERT_NE(writer, kInvalidHandle);
    std::uint32_t accepted = 0;
    // Success alone does not say how much was written, so the accepted count is checked as well.
    ASSERT_TRUE(io.Write(writer, "PING", 4, accepted).Ok());
    EXPECT_EQ(accepted, 4u);
    // The writer shares only writing: a reader is refused.
    const DeviceOpening refused = io.OpenExisting(m_path, kAccessRead, kShareRead);
    EXPECT_EQ(refused.handle, kInvalidHandle);
    EXPECT_EQ(refused.error, kErrorSharingViolation);
    // A plain file has no time-out settings.
    CommTimeouts timeouts;
    EXPECT_FALSE(io.GetCommTimeouts(writer, timeouts));
    EXPECT_TRUE(io.Close(writer));

    // Possible only because the writer was closed just before; sharing nothing, this open would
    // fail beside any other handle.
    const Handle exclusive = io.OpenExisting(m_path, kAccessRead | kAccessWrite, kShareNone).handle;
    ASSERT_NE(exclusive, kInvalidHandle);
    EXPECT_EQ(io.OpenExisting(m_path, kAccessRead, kShareRead | kShareWrite).handle,
              kInvalidHandle);
    char buffer[8] = {};
    std::uint32_t received = 0;
    ASSERT_TRUE(io.Read(exclusive, buffer, sizeof buffer, received).Ok());
    // Eight bytes were asked for and four came: a short read is a success, and `received` tells
    // how much of the buffer is valid. The read after it, at the end, succeeds with 0.
    EXPECT_EQ(std::string(buffer, received), "PING");
    ASSERT_TRUE(io.Read(exclusive, buffer, sizeof buffer, received).Ok());
    EXPECT_EQ(received, 0u);
    EXPECT_TRUE(io.Close(exclusive));

    EXPECT_EQ(io.OpenExisting(u"\\\\?\\usb#vid_5e2a&pid_0031#absent#{x}\\PIPE00", kAccessWrite,
                              kShareWrite)
                  .handle,
              kInvalidHandle);
    // An invalid handle comes back as an error code from the system, so a caller that uses one
    // gets a failed status.
    EXPECT_EQ(io.Read(kInvalidHandle, buffer, 1, received).error, kErrorInvalidHandle);
    EXPECT_FALSE(io.Close(kInvalidHandle));
}

TEST(Win32System, DataFolderFromTheOverrideOrTheShell) {
    Win32System system;
    WString folder;
    // The closing backslash is there to be removed: the folder is returned without it, so callers
    // can add their own separator.
    SetEnvironmentVariableW(L"TESSIVON_COMMON_APPDATA", L"C:\\rig\\data\\");
    ASSERT_TRUE(system.CommonAppDataFolder().Ok());
    folder = system.CommonAppDataFolder().Value();
    EXPECT_EQ(folder, u"C:\\rig\\data");

    // An override that is set but empty counts as none, and the shell's folder is used instead.
    SetEnvironmentVariableW(L"TESSIVON_COMMON_APPDATA", L"");
    ASSERT_TRUE(system.CommonAppDataFolder().Ok());
    folder = system.CommonAppDataFolder().Value();
    wchar_t shell[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, shell, CSIDL_COMMON_APPDATA, FALSE));
    EXPECT_EQ(folder, W(shell));
    EXPECT_NE(folder.back(), u'\\');
}

TEST(Win32System, ConfigFolderIsTheProgramsOwnUnlessOverridden) {
    Win32System system;
    WString folder;
    SetEnvironmentVariableW(L"TESSIVON_CONFIG_DIR", L"C:\\rig\\config\\");
    ASSERT_TRUE(system.ConfigFolder().Ok());
    folder = system.ConfigFolder().Value();
    EXPECT_EQ(folder, u"C:\\rig\\config");

    // A null value removes the variable altogether, unlike the empty string used in the test
    // above.
    SetEnvironmentVariableW(L"TESSIVON_CONFIG_DIR", nullptr);
    ASSERT_TRUE(system.ConfigFolder().Ok());
    folder = system.ConfigFolder().Value();
    wchar_t program[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    std::wstring expected = program;
    // Cuts the file name and the backslash before it, so C:\rig\test.exe would give C:\rig.
    expected.erase(expected.find_last_of(L'\\'));
    EXPECT_EQ(folder, W(expected));
}

TEST(Win32System, CurrentDirectory) {
    Win32System system;
    WString folder;
    ASSERT_TRUE(system.CurrentDirectory().Ok());
    folder = system.CurrentDirectory().Value();
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    std::wstring expected = current;
    if (expected.back() == L'\\') expected.pop_back();
    EXPECT_EQ(folder, W(expected));
}

TEST(Win32Version, WineIsOfTheNtFamily) { EXPECT_TRUE(Win32Version().IsNtFamily()); }

TEST(Win32System, AnsiConversionUsesTheCodePageAndItsDefaultCharacter) {
    Win32System system;
    // The expected bytes hold for code page 1252 only, so the test is skipped under any other.
    if (GetACP() != 1252) GTEST_SKIP() << "code page " << GetACP();
    // The accented letter is the byte E9 in this code page. The Chinese character has no place in
    // it and becomes the default character, a question mark.
    EXPECT_EQ(system.WideToAnsi(u"Caf\u00e9 \u4e2d"), std::string("Caf\xe9 ?"));
    EXPECT_EQ(system.AnsiToWide("Caf\xe9"), u"Caf\u00e9");
    EXPECT_EQ(system.WideToAnsi(u""), "");
}

// Ctrl+C reaches the stop with SIGINT's exit code, also when it comes before
// the watch begins (it waits for it).
TEST(Win32StopRequests, CtrlCReachesTheStopWithTheInterruptCode) {
    // A console of the test's own, so that the event reaches no one else.
    FreeConsole();
    // A process can have only one console, so the old one had to be freed before this call.
    if (!AllocConsole()) GTEST_SKIP() << "no console can be opened here";
    SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl+C is not to be ignored
    // Created before the event is raised, so that it is there to take the Ctrl+C that arrives
    // before Watch is called.
    std::unique_ptr<IStopRequests> requests = CreateStopRequests();
    // Group 0 means every process on this console, which is why the test uses one of its own.
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));

    // Manual reset and not yet signalled: once set it stays set, so the wait below succeeds even
    // if the stop comes before it begins.
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(stopped, nullptr);
    int exitCode = 0;
    requests->Watch([&](int code) {
        // Stored before the event is set. The callback may run on another thread, and the test
        // reads the code only after its wait.
        exitCode = code;
        SetEvent(stopped);
    });
    EXPECT_EQ(WaitForSingleObject(stopped, 10000), WAIT_OBJECT_0) << "Ctrl+C never arrived";
    // Ended before the event handle is closed, because the callback still refers to it and to
    // exitCode.
    requests.reset();
    CloseHandle(stopped);
    FreeConsole();
    // 128 plus the signal's number, 2 for SIGINT, makes 130, the code a shell reports for an
    // interrupted program.
    EXPECT_EQ(exitCode, 128 + 2);
}

}  // namespace
}  // namespace platform::win32
