// The simulated registry, message boxes, dialogs, system and faulty files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/portable/std_file_system.h"
#include "platform/sim/faulty_files.h"
#include "platform/sim/sim_bus.h"
#include "platform/sim/sim_registry.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_ui.h"

namespace platform::sim {
namespace {

// The simulator's Windows face: device paths, pipes and handles.
using namespace platform::windows;

// Checks the simulated services around the printer: registry, dialogs, message boxes, system calls
// and a file system with injected errors. Each test sets up the state it needs, calls the service
// through the interface the program uses, then reads back the result or the recorded calls. Dialog
// tests queue commands before RunModal, which feeds them to the dialog logic, while message boxes
// opened from a dialog land in the shared ScriptedMessageBoxes. Limits and failures get as much
// attention as success, above all what is left in an output value when a call fails.
const WString kPrinters = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

TEST(SimRegistryTest, InstalledPrinterIsFoundTheWayWindowsKeepsIt) {
    VirtualClock clock;
    SimBus bus(clock);
    DeviceConfig config;
    config.productId = 0x0003;
    config.serial = u"5&1a2b3c4d&0&2";
    PrinterConfig printerConfig;
    printerConfig.device = config;
    SimPrinter& printer = bus.AddPrinter(printerConfig);
    SimRegistry registry;
    // This writes both ends of the link between a USB device and its installed name: the prefix
    // under the device's key and an instance id containing that prefix under the printer's key.
    AddInstalledPrinter(registry, printer, u"Card Printer 1", u"7&2f3a5b1&0");

    // Paths compare case-insensitively.
    auto usb = registry.OpenLocalMachineKey(
        u"system\\currentcontrolset\\ENUM\\USB\\vid_5e2a&pid_0003\\5&1a2b3c4d&0&2");
    ASSERT_NE(usb, nullptr);
    WString prefix;
    ASSERT_TRUE(usb->QueryString(u"parentIdPrefix", 256, prefix));
    EXPECT_EQ(prefix, u"7&2f3a5b1&0");

    auto pnp = registry.OpenLocalMachineKey(kPrinters + u"\\Card Printer 1\\PnPData");
    ASSERT_NE(pnp, nullptr);
    WString id;
    ASSERT_TRUE(pnp->QueryString(u"DeviceInstanceId", 512, id));
    // The id holds the prefix in capitals with "&0" added, so matching it against parentIdPrefix
    // has to ignore case and cannot be a plain equality test.
    EXPECT_EQ(id, u"USBPRINT\\TESSIVONCARD\\7&2F3A5B1&0&0");

    // The default prefix comes from the serial.
    SimPrinter& second = bus.AddPrinter();
    // No prefix is passed, so one is made from the serial: SIM0001 gives "7&SIM0001&0".
    AddInstalledPrinter(registry, second, u"Card Printer 2");
    usb = registry.OpenLocalMachineKey(
        u"SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_5e2a&pid_0031\\SIM0001");
    ASSERT_NE(usb, nullptr);
    ASSERT_TRUE(usb->QueryString(u"parentIdPrefix", 256, prefix));
    EXPECT_EQ(prefix, u"7&SIM0001&0");
}

TEST(SimRegistryTest, BufferLimitsOrderAndRemoval) {
    SimRegistry registry;
    // The length is chosen to hit the limit: 127 characters and a terminator are 128 units of two
    // bytes, exactly 256 bytes.
    registry.SetString(u"A\\B", u"v", WString(127, u'x'));
    registry.SetDword(u"A\\B", u"n", 7);
    auto key = registry.OpenLocalMachineKey(u"a\\b");
    ASSERT_NE(key, nullptr);
    WString value = u"old";
    // The limit for values counts bytes, not characters. The value name, like the path, is found
    // whatever its case.
    EXPECT_TRUE(key->QueryString(u"V", 256, value));  // 127 characters and the terminator
    EXPECT_EQ(value.size(), 127u);
    value = u"old";
    EXPECT_FALSE(key->QueryString(u"v", 255, value));  // does not fit
    EXPECT_FALSE(key->QueryString(u"n", 256, value));  // not a string
    EXPECT_FALSE(key->QueryString(u"missing", 256, value));
    // None of the three failed queries touched the output, neither the one too small, nor the
    // wrong type, nor the missing name.
    EXPECT_EQ(value, u"old");

    // The names are deliberately out of alphabetical order, because enumeration follows the order
    // of adding: Zeta is 0, alpha 1 and Mid 2.
    for (const WString name : {u"Zeta", u"alpha", u"Mid"}) {
        registry.AddKey(kPrinters + u"\\" + name);
    }
    // Here the limit counts characters: 255 and the terminator just fit into 256, and a limit of
    // 255 is one too few.
    registry.AddKey(kPrinters + u"\\" + WString(255, u'L'));
    auto printers = registry.OpenLocalMachineKey(kPrinters);
    ASSERT_NE(printers, nullptr);
    WString name;
    ASSERT_TRUE(printers->EnumSubkeyName(0, 256, name));
    EXPECT_EQ(name, u"Zeta");
    ASSERT_TRUE(printers->EnumSubkeyName(2, 256, name));
    EXPECT_EQ(name, u"Mid");
    EXPECT_TRUE(printers->EnumSubkeyName(3, 256, name));
    EXPECT_FALSE(printers->EnumSubkeyName(3, 255, name));
    // Index 4 lies past the four subkeys; running off the end is an ordinary false.
    EXPECT_FALSE(printers->EnumSubkeyName(4, 256, name));

    registry.RemoveKey(kPrinters + u"\\ALPHA");
    // The key opened earlier sees the removal, and later entries move up: Mid goes from 2 to 1.
    // Code that deletes while enumerating has to allow for that.
    ASSERT_TRUE(printers->EnumSubkeyName(1, 256, name));
    EXPECT_EQ(name, u"Mid");
    EXPECT_EQ(registry.OpenLocalMachineKey(kPrinters + u"\\alpha"), nullptr);
    // A doubled separator is not collapsed into one, so a carelessly joined path finds nothing
    // even though Mid exists.
    EXPECT_EQ(registry.OpenLocalMachineKey(kPrinters + u"\\\\Mid"), nullptr);
    // The key still exists but can no longer be opened, which simulates a denied key without
    // deleting anything.
    registry.SetOpenFails(kPrinters, true);
    EXPECT_EQ(registry.OpenLocalMachineKey(kPrinters), nullptr);
}

// A small dialog logic that makes one call of each kind the view records. Command 1000 triggers
// the message box and progress report, OK ends the dialog, and Cancel ends it only if the
// constructor was told so.
class RecordingLogic : public IDialogLogic {
public:
    explicit RecordingLogic(bool endOnCancel) : m_endOnCancel(endOnCancel) {}
    bool OnInitDialog(IDialogView& view) override {
        // The view arrives only here, and OnCommand depends on it, so this has to run before the
        // first command.
        m_view = &view;
        // The title is read before anything is changed, so it shows the text the dialog started
        // with.
        initialTitle = view.GetControlText(1019);
        view.SetControlText(1010, u"Card Printer 1");
        view.SetControlFont(1019, u"Arial Black", 130);
        view.SetControlFont(1015, u"Microsoft Sans Serif", 80);
        view.SetWindowIcons();
        return true;
    }
    void OnCommand(int commandId) override {
        // The command is noted before it is acted on, so the list shows what was delivered even
        // when nothing reacts to it.
        commands.push_back(commandId);
        if (commandId == 1000) {
            m_view->BeginWaitCursor();
            m_view->MessageBox(u"Sorry", u"Firmware Updater", MbButtons::kOk, MbIcon::kNone);
            m_view->ShowProgress(ProgressPhase::kSending, 5, 10);
        } else if (commandId == kIdOk || (commandId == kIdCancel && m_endOnCancel)) {
            // The command id becomes the dialog's result, which is what RunModal returns.
            m_view->EndDialog(commandId);
        }
    }
    WString initialTitle;
    std::vector<int> commands;

private:
    bool m_endOnCancel;
    // Borrowed from the running dialog, not owned, and null until OnInitDialog.
    IDialogView* m_view = nullptr;
};

TEST(ScriptedDialogsTest, FeedsCommandsAndRecordsTheView) {
    ScriptedMessageBoxes boxes;
    ScriptedDialogs dialogs(boxes);
    // The texts can be read before the dialog runs and then show its initial wording.
    EXPECT_EQ(dialogs.Text(1017), u"Do you wish to proceed with the update?");
    EXPECT_EQ(dialogs.Text(kIdOk), u"Exit");
    dialogs.QueueCommand(1000);
    dialogs.QueueCommand(kIdOk);
    dialogs.QueueCommand(1000);  // never reached: the dialog ended
    RecordingLogic logic(true);
    EXPECT_EQ(dialogs.RunModal(logic), kIdOk);
    EXPECT_TRUE(dialogs.WasShown());
    EXPECT_EQ(logic.initialTitle, u"Firmware Updater");
    // The second 1000 is missing: commands left in the queue are not delivered once the dialog has
    // ended.
    EXPECT_EQ(logic.commands, (std::vector<int>{1000, kIdOk}));
    EXPECT_EQ(dialogs.Text(1010), u"Card Printer 1");
    EXPECT_EQ(dialogs.FontOrder(), (std::vector<int>{1019, 1015}));
    ASSERT_TRUE(dialogs.FontOf(1019).has_value());
    EXPECT_EQ(dialogs.FontOf(1019)->tenths, 130);
    EXPECT_FALSE(dialogs.FontOf(1016).has_value());
    // The logic begins a wait cursor without ending it, so the depth stays at one.
    EXPECT_EQ(dialogs.WaitCursorDepth(), 1);
    EXPECT_EQ(dialogs.IconSets(), 1);
    ASSERT_EQ(dialogs.ProgressReports().size(), 1u);
    EXPECT_EQ(dialogs.ProgressReports()[0].done, 5u);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    // The box was opened through the view and is therefore marked as owned by the dialog.
    EXPECT_TRUE(boxes.Shown()[0].ownedByDialog);
}

TEST(ScriptedDialogsTest, DryQueueIsEscape) {
    ScriptedMessageBoxes boxes;
    // Both kinds of logic are tried because a dialog that ignores Cancel must not hang the test:
    // it gets the command once and RunModal still returns kIdCancel.
    for (const bool logicEnds : {true, false}) {
        ScriptedDialogs dialogs(boxes);
        RecordingLogic logic(logicEnds);
        EXPECT_EQ(dialogs.RunModal(logic), kIdCancel);
        EXPECT_EQ(logic.commands, (std::vector<int>{kIdCancel}));
    }
}

TEST(ScriptedDialogsTest, PictureNeedsAnExistingBitmap) {
    const std::filesystem::path dir = ::testing::TempDir() + "sim_pictures";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "good.bmp", std::ios::binary) << "BM\x36\0\0\0";
    // The name ends in .bmp but the content starts like a GIF, so the refusal shows that the
    // content decides.
    std::ofstream(dir / "bad.bmp", std::ios::binary) << "GIF89a";
    portable::StdFileSystem files(false);
    ScriptedMessageBoxes boxes;
    ScriptedDialogs dialogs(boxes);
    dialogs.SetFileSystem(&files);
    // A local class cannot use the test's local variables, so the folder is a member and must be
    // set before RunModal.
    struct Logic : IDialogLogic {
        bool OnInitDialog(IDialogView& view) override {
            const auto path = [&](const char* name) {
                const std::string text = (dir / name).string();
                return WString(text.begin(), text.end());
            };
            results = {view.SetPictureFromFile(1006, path("good.bmp")),
                       view.SetPictureFromFile(1006, path("bad.bmp")),
                       view.SetPictureFromFile(1006, path("missing.bmp"))};
            // Ending the dialog during initialisation means that no command has to be queued.
            view.EndDialog(kIdOk);
            return true;
        }
        void OnCommand(int) override {}
        std::filesystem::path dir;
        std::vector<bool> results;
    } logic;
    logic.dir = dir;
    dialogs.RunModal(logic);
    EXPECT_EQ(logic.results, (std::vector<bool>{true, false, false}));
    const std::string good = (dir / "good.bmp").string();
    // The two failed attempts did not replace the picture that was loaded first.
    EXPECT_EQ(dialogs.PictureFile(1006), WString(good.begin(), good.end()));
}

TEST(ScriptedMessageBoxesTest, RetryCancelAnswersFromTheQueueThenCancel) {
    ScriptedMessageBoxes boxes;
    boxes.QueueAnswer(MbResult::kRetry);
    // A box with only an OK button does not use up the queued answer, so Retry is still there for
    // the next box.
    EXPECT_EQ(boxes.Show(u"a", u"c", MbButtons::kOk, MbIcon::kNone), MbResult::kOk);
    EXPECT_EQ(boxes.Show(u"b", u"c", MbButtons::kRetryCancel, MbIcon::kExclamation),
              MbResult::kRetry);
    // The queue is now empty and the answer falls back to Cancel, which also ends a loop that
    // retries for as long as it is told to.
    EXPECT_EQ(boxes.Show(u"b", u"c", MbButtons::kRetryCancel, MbIcon::kExclamation),
              MbResult::kCancel);
    ASSERT_EQ(boxes.Shown().size(), 3u);
    EXPECT_FALSE(boxes.Shown()[1].ownedByDialog);
    EXPECT_EQ(boxes.Shown()[1].icon, MbIcon::kExclamation);
}

TEST(SimSystemTest, CodePageAndEndOfProgram) {
    SimSystem system;
    // The emoji takes two UTF-16 units but yields a single question mark, so a surrogate pair is
    // replaced as one character.
    EXPECT_EQ(system.WideToAnsi(u"Caf\u00e9 \u2022 \U0001F600"), "Caf\xe9 ? ?");
    EXPECT_EQ(system.AnsiToWide("\xe9\xff"), u"\u00e9\u00ff");
    // Until a folder is set the lookup fails with kGone, which lets a test cover a machine without
    // one.
    EXPECT_TRUE(system.CommonAppDataFolder().ToStatus().Is(ErrorKind::kGone));
    system.commonAppData = u"C:\\ProgramData";
    ASSERT_TRUE(system.CommonAppDataFolder().Ok());
    EXPECT_EQ(system.CommonAppDataFolder().Value(), u"C:\\ProgramData");
    system.PrintToStdout("Error: File handle invalid!\n");
    EXPECT_EQ(system.StdoutText(), "Error: File handle invalid!\n");
    // EndProgram must not return to its caller, so the simulation throws, and the exit code
    // travels in the exception. Reaching the line after it is a failure.
    try {
        system.EndProgram(3);
        FAIL() << "EndProgram returned";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.exitCode, 3);
    }
}

TEST(FaultyFileSystemTest, InjectsTheFileLayersErrors) {
    const std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) / "faulty_firmware.bin";
    // The temporary stream closes at the end of this statement, so all 100 bytes are on disk
    // before the file is opened.
    std::ofstream(path, std::ios::binary) << std::string(100, 'z');
    const std::string native = path.string();
    const WString name(native.begin(), native.end());
    portable::StdFileSystem real(false);
    FaultyFileSystem files(real);

    FaultyFileSystem::Faults faults;
    faults.readFailsAfter = 30;
    // This is 2^31, one more than a signed 32-bit length can hold, reported without needing a file
    // that large.
    faults.reportedLength = 0x80000000ull;
    faults.closeFails = true;
    files.SetFaults(name, faults);
    auto opened = files.OpenRead(name, ShareMode::kShareAll);
    ASSERT_TRUE(opened.Ok());
    // The pointer is borrowed: the file belongs to the opened result, which has to outlive it.
    IInputFile* file = opened.Value().get();
    EXPECT_EQ(file->Length().Value(), 0x80000000ull);
    char buffer[64];
    EXPECT_EQ(file->Read(buffer, 20).Value(), 20u);
    // Of the 30 bytes allowed 20 are gone, so a request for 64 gets the last 10 as a short read.
    // Only the read after that fails.
    EXPECT_EQ(file->Read(buffer, 64).Value(), 10u);
    EXPECT_FALSE(file->Read(buffer, 64).Ok());
    EXPECT_FALSE(file->Close().Ok());
    // The failed read is counted as well, and the largest read is the size asked for, 64, not the
    // 10 bytes delivered.
    EXPECT_EQ(files.ReadCalls(name), 3u);
    EXPECT_EQ(files.LargestRead(name), 64u);

    faults = {};
    faults.openFails = ErrorKind::kDenied;
    // Setting faults replaces the earlier set for that name, so the read and close faults no
    // longer apply.
    files.SetFaults(name, faults);
    EXPECT_TRUE(files.OpenRead(name, ShareMode::kShareAll).ToStatus().Is(ErrorKind::kDenied));
    EXPECT_TRUE(
        files.OpenReadNoFollow(name, ShareMode::kShareAll).ToStatus().Is(ErrorKind::kDenied));
    EXPECT_TRUE(files.CheckReadable(name).Is(ErrorKind::kDenied));
    faults = {};
    faults.lengthFails = true;
    files.SetFaults(name, faults);
    // The open succeeds and only the length query fails, so callers need to check the two
    // separately.
    EXPECT_FALSE(files.OpenRead(name, ShareMode::kShareAll).Value()->Length().Ok());
    EXPECT_TRUE(
        files.OpenRead(name + u".missing", ShareMode::kShareAll).ToStatus().Is(ErrorKind::kGone));
}

}  // namespace
}  // namespace platform::sim
