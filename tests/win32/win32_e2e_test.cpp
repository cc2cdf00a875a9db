// The program end to end under Wine: tessivon-updater.exe with a simulated
// printer behind its real dialog, driven from outside the way a person
// would: find the dialog, read its fields, press a button, answer the boxes,
// read the result file.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Turns each byte into one wide character without decoding, which is right for ASCII text only.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// CMake hands over the build machine's path; Wine shows its root as Z:.
std::wstring UpdaterPath() {
    const char* path = std::getenv("TESSIVON_UPDATER_EXE");
    if (!path) return {};
    std::wstring wide = Widen(path);
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    return wide.size() > 0 && wide[0] == L'\\' ? L"Z:" + wide : wide;
}

// Binary mode keeps the bytes as given, so \r\n is not changed and the firmware arrives intact.
void WriteFile(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text as the control itself reports it (GetWindowTextW would not ask a
// control of another process).
std::wstring TextOf(HWND hwnd) {
    wchar_t buffer[1024] = {};
    DWORD_PTR copied = 0;
    // The timeout of two seconds keeps a hung program from blocking the test. A null window, a
    // timeout or a failure gives an empty text.
    if (!hwnd || !SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                                      SMTO_ABORTIFHUNG, 2000, &copied)) {
        return {};
    }
    return buffer;
}

// The visible dialog-class windows of one process.
std::vector<HWND> DialogWindowsOf(DWORD processId) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{processId, {}};
    // EnumWindows takes a plain function pointer, so the lambda cannot capture and gets the search
    // through lParam. The call returns only after the last window, so a local variable is enough.
    EnumWindows(
        [](HWND hwnd, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            wchar_t cls[32] = {};
            GetClassNameW(hwnd, cls, 32);
            // #32770 is the system's class for dialogs and message boxes alike, so the callers
            // have to tell the two apart.
            if (pid == s->pid && IsWindowVisible(hwnd) && std::wstring(cls) == L"#32770") {
                s->found.push_back(hwnd);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class Win32EndToEnd : public ::testing::Test {
protected:
    // Lays out the folders and input files the program starts from. It must run before Start,
    // because the child process takes over the environment as it is at that moment.
    void SetUp() override {
        ASSERT_FALSE(UpdaterPath().empty()) << "TESSIVON_UPDATER_EXE not set";
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_root = std::wstring(temp) + L"tessivon-e2e";
        m_work = m_root + L"\\work";
        m_data = m_root + L"\\appdata\\Tessivon Updater";
        m_lang = m_root + L"\\lang";
        // CreateDirectoryW makes one level at a time, so parents come before their children. A
        // folder left from an earlier run makes the call fail, which does no harm.
        for (const std::wstring& folder : {m_root, m_work, m_root + L"\\appdata", m_data, m_lang}) {
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        // The root folder has a fixed name, so results of an earlier run could otherwise pass for
        // those of this one.
        DeleteFileW((m_data + L"\\FWoutput.txt").c_str());
        DeleteFileW((m_work + L"\\wire.bin").c_str());

        std::string folder(m_lang.begin(), m_lang.end());
        // Three lines: the printer, the language and the folder of language.ini. The dialog is
        // expected to show the printer's name without the asterisk.
        WriteFile(m_data + L"\\printer.txt", "*Card Printer 1\r\nGerman\r\n" + folder);
        WriteFile(m_lang + L"\\language.ini",
                  "[German]\nUpdate~Aktualisieren\nExit~Beenden\nTarget Printer:~Zieldrucker:\n"
                  "Successfully sent firmware to the printer.~Firmware erfolgreich gesendet.\n");
        WriteFile(m_work + L"\\Updatefile.txt", "E2.10\r\nfw.bin\r\n");
        // Gives the bytes 1, 8, 15 and so on, wrapping at 256, so that the 3000 bytes can be
        // recognized as one run in the captured traffic.
        for (int i = 0; i < 3000; ++i) m_firmware.push_back(static_cast<char>(i * 7 + 1));
        WriteFile(m_work + L"\\fw.bin", m_firmware);
        // The version is in lower case here, while the dialog is expected to show E1.05.
        WriteFile(m_work + L"\\sim.json",
                  R"({"time_scale": 0, "devices": [{"vendor": "5e2a", "product": "0031",)"
                  R"( "serial": "SIM0001", "queue": "Card Printer 1", "version": "e1.05",)"
                  R"( "capture": "wire.bin"}]})");
        SetEnvironmentVariableW(L"TESSIVON_COMMON_APPDATA", (m_root + L"\\appdata").c_str());
    }

    void TearDown() override {
        // The handle is still null when no process was started. A program that is still running is
        // ended, so that it cannot hold the files the next test replaces.
        if (m_process.hProcess) {
            if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(m_process.hProcess, 99);
            }
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
        }
    }

    void Start(const wchar_t* simulation = L"sim.json") {
        std::wstring command =
            L"\"" + UpdaterPath() + L"\" --gui --simulate=" + std::wstring(simulation);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        // CreateProcessW may write into the command line, hence the mutable buffer. The new
        // process starts in m_work, where the relative name of the simulation file is found.
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   m_work.c_str(), &startup, &m_process))
            << "cannot start " << std::string(command.begin(), command.end());
    }

    // Waits (bounded) until the program shows its dialog with its controls.
    HWND WaitForDialog() {
        for (int i = 0; i < 600; ++i) {
            for (HWND hwnd : DialogWindowsOf(m_process.dwProcessId)) {
                // The title alone is not enough: the update button must exist and the field of the
                // current version must hold text, so the tests read a filled dialog.
                if (TextOf(hwnd) == L"Firmware Updater" && GetDlgItem(hwnd, 1000) &&
                    !TextOf(GetDlgItem(hwnd, 1002)).empty()) {
                    return hwnd;
                }
            }
            // The wait is also the pause between two looks, 600 times 50 ms or about 30 seconds in
            // all, and it ends at once when the program does.
            if (WaitForSingleObject(m_process.hProcess, 50) == WAIT_OBJECT_0) return nullptr;
        }
        return nullptr;
    }

    // Answers every box the program shows until it ends: Cancel where the
    // box offers it, else OK. Returns the boxes' texts and whether each had
    // an owner window.
    std::vector<std::wstring> AnswerBoxesUntilExit(HWND dialog,
                                                   std::vector<bool>* owned = nullptr) {
        std::vector<std::wstring> texts;
        for (int i = 0; i < 1200; ++i) {
            if (WaitForSingleObject(m_process.hProcess, 50) == WAIT_OBJECT_0) break;
            for (HWND hwnd : DialogWindowsOf(m_process.dwProcessId)) {
                // The main dialog has the same window class and must not be answered. With a null
                // dialog nothing is skipped here.
                if (hwnd == dialog) continue;
                // 0xFFFF is the id of the text in a system message box, so a window without it is
                // left alone.
                HWND text = GetDlgItem(hwnd, 0xFFFF);
                if (!text) continue;
                texts.push_back(TextOf(text));
                if (owned) owned->push_back(GetWindow(hwnd, GW_OWNER) != nullptr);
                const int button = GetDlgItem(hwnd, IDCANCEL) ? IDCANCEL : IDOK;
                // Posted rather than sent, so the test does not wait for the program to handle the
                // answer.
                PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(hwnd, button)));
                // Give the box time to close before looking again.
                WaitForSingleObject(m_process.hProcess, 200);
            }
        }
        return texts;
    }

    DWORD ExitCode() {
        // If the code cannot be read, 12345 stays, and a program still running after ten seconds
        // gives STILL_ACTIVE. Neither passes for 0.
        DWORD code = 12345;
        WaitForSingleObject(m_process.hProcess, 10000);
        GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }

    std::wstring m_root, m_work, m_data, m_lang;
    std::string m_firmware;
    // Zeroed so that TearDown can tell whether a process was started.
    PROCESS_INFORMATION m_process{};
};

TEST_F(Win32EndToEnd, UpdateSendsTheFirmwareAndRecordsUpdated) {
    Start();
    HWND dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr) << "the dialog did not appear";
    EXPECT_EQ(TextOf(GetDlgItem(dialog, 1000)), L"Aktualisieren");
    EXPECT_EQ(TextOf(GetDlgItem(dialog, IDOK)), L"Beenden");
    EXPECT_EQ(TextOf(GetDlgItem(dialog, 1018)), L"Zieldrucker:");
    // language.ini has no entry for this label, so the English text is expected to stay.
    EXPECT_EQ(TextOf(GetDlgItem(dialog, 1015)), L"Current Firmware Version:");
    EXPECT_EQ(TextOf(GetDlgItem(dialog, 1010)), L"Card Printer 1");
    EXPECT_EQ(TextOf(GetDlgItem(dialog, 1002)), L"E1.05");
    EXPECT_EQ(TextOf(GetDlgItem(dialog, 1003)), L"E2.10");
    EXPECT_EQ(GetFileAttributesW((m_data + L"\\printer.txt").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the hand-off file is deleted at start-up";

    // A sent click would return only after the program had handled it, yet its boxes are answered
    // from this same thread.
    PostMessageW(GetDlgItem(dialog, 1000), BM_CLICK, 0, 0);
    std::vector<bool> owned;
    const auto boxes = AnswerBoxesUntilExit(dialog, &owned);
    // Comparing the whole list also proves that no second box came up.
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"Firmware erfolgreich gesendet."});
    EXPECT_EQ(owned, std::vector<bool>{true}) << "the dialog owns its boxes";
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(ReadFile(m_data + L"\\FWoutput.txt"), "Card Printer 1~updated");
    const std::string wire = ReadFile(m_work + L"\\wire.bin");
    // The image must appear in one unbroken piece within the capture.
    EXPECT_NE(wire.find(m_firmware), std::string::npos) << "the firmware went over the wire";
    EXPECT_NE(wire.find("UPG"), std::string::npos);
}

TEST_F(Win32EndToEnd, ExitRecordsCancelled) {
    Start();
    HWND dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr) << "the dialog did not appear";
    // IDOK is the id of the button labelled Exit, not of a confirmation.
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    EXPECT_TRUE(AnswerBoxesUntilExit(dialog).empty());
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(ReadFile(m_data + L"\\FWoutput.txt"), "Card Printer 1~cancelled");
    // Other traffic may be in the capture; only the firmware must be missing. A capture that was
    // never written passes too.
    EXPECT_EQ(ReadFile(m_work + L"\\wire.bin").find(m_firmware), std::string::npos);
}

TEST_F(Win32EndToEnd, CancelInTheConnectionPromptEndsBeforeTheDialog) {
    WriteFile(m_work + L"\\nothing.json", R"({"time_scale": 0, "devices": []})");
    Start(L"nothing.json");
    std::vector<bool> owned;
    // There is no main dialog to leave out, so each box with a text is answered. The first is
    // expected to lead on to the second, after which the program ends.
    const auto boxes = AnswerBoxesUntilExit(nullptr, &owned);
    EXPECT_EQ(boxes, (std::vector<std::wstring>{L"No card printer connected to USB",
                                                L"Could not connect to card Printer."}));
    EXPECT_EQ(owned, (std::vector<bool>{false, false})) << "no dialog owns them";
    EXPECT_EQ(ExitCode(), 0u);
    // SetUp deleted the result file, so its absence shows that this run recorded no outcome. The
    // hand-off file was written by SetUp and must be gone even so.
    EXPECT_EQ(GetFileAttributesW((m_data + L"\\FWoutput.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((m_data + L"\\printer.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
