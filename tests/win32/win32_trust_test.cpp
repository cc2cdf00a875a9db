// Trust in firmware on Windows, end to end under Wine: the administrator's
// configuration lies beside tessivon-updater.exe (no environment variable
// names it), the firmware signed by the real minisign at build time, and
// `update --json` against a simulated printer whose wire is captured.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Runs the updater as a child process in a folder tree built afresh, then judges it by its exit
// code, its JSON report and the bytes the simulated printer received. A test first writes a key, a
// policy and firmware into that tree. RunUpdate() then starts the program there and fills `out`
// and `wire`, which Document() and the checks read, so all arranging must come before it. The
// helpers up here move paths and raw bytes between the build machine's fixtures and that tree.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// CMake hands over the build machine's paths; Wine shows its root as Z:.
std::wstring WindowsPath(const char* variable) {
    const char* path = std::getenv(variable);
    if (!path) return {};
    std::wstring wide = Widen(path);
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    // With its slashes turned, /build/keys is \build\keys and becomes Z:\build\keys. A path that
    // starts with a drive letter is left as it is, and an unset variable gives the empty string
    // SetUp() checks for.
    return !wide.empty() && wide[0] == L'\\' ? L"Z:" + wide : wide;
}

// Binary mode keeps each newline a single byte: text mode on Windows would add carriage returns,
// and the firmware would no longer be the bytes that were signed.
void WriteFile(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFile(const std::wstring& path) {
    // A file that cannot be opened reads as empty, so a run that leaves no capture gives an empty
    // `wire`.
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Fixture(const std::string& name) {
    return ReadFile(WindowsPath("TESSIVON_SIGNED_FIXTURES") + L"\\" + Widen(name));
}

// The key id minisign printed on the key's first line.
std::string PrintedKeyId(const std::string& publicKeyText) {
    const std::string line = publicKeyText.substr(0, publicKeyText.find('\n'));
    // A first line ending in "public key 1A2B" gives "1A2B". Without a space rfind() returns npos,
    // npos + 1 wraps to 0, and the whole line comes back.
    return line.substr(line.rfind(' ') + 1);
}

class Win32TrustTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_FALSE(WindowsPath("TESSIVON_UPDATER_EXE").empty()) << "TESSIVON_UPDATER_EXE not set";
        ASSERT_FALSE(WindowsPath("TESSIVON_SIGNED_FIXTURES").empty())
            << "TESSIVON_SIGNED_FIXTURES not set";
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_root = std::wstring(temp) + L"tessivon-trust";
        // A run that was cut short may have left its tree behind; its keys or policy would
        // otherwise count in this test.
        RemoveTree(m_root);
        m_program = m_root + L"\\program";
        m_work = m_root + L"\\work";
        // Parents come before their children, because CreateDirectoryW makes one level at a time.
        for (const std::wstring& folder :
             {m_root, m_program, m_program + L"\\trusted-keys", m_work, m_root + L"\\appdata",
              m_root + L"\\appdata\\Tessivon Updater"}) {
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        // The program as installed: its configuration folder is its own.
        ASSERT_TRUE(CopyFileW(WindowsPath("TESSIVON_UPDATER_EXE").c_str(),
                              (m_program + L"\\tessivon-updater.exe").c_str(), FALSE));
        // The queue name must match the --printer argument in RunUpdate(), and the capture name
        // the file it reads back as `wire`.
        WriteFile(m_work + L"\\sim.json",
                  R"({"time_scale": 0, "devices": [{"vendor": "5e2a", "product": "0031",)"
                  R"( "serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05",)"
                  R"( "capture": "wire.bin"}]})");
        SetEnvironmentVariableW(L"TESSIVON_COMMON_APPDATA", (m_root + L"\\appdata").c_str());
        // A null value removes the variable. The child inherits this process's environment, so a
        // folder set outside the test would otherwise reach it.
        SetEnvironmentVariableW(L"TESSIVON_CONFIG_DIR", nullptr);
    }

    void TearDown() override { RemoveTree(m_root); }

    void TrustKey(const std::string& name, const std::string& text) {
        WriteFile(m_program + L"\\trusted-keys\\" + Widen(name), text);
    }
    void Policy(const std::string& text) { WriteFile(m_program + L"\\updater.conf", text); }
    // fw.bin, and beside it its signature (none when empty).
    void PlaceFirmware(const std::string& bytes, const std::string& signature) {
        WriteFile(m_work + L"\\fw.bin", bytes);
        // Removed first, so that an empty `signature` means no file at all, not an empty file or
        // the one placed before.
        DeleteFileW((m_work + L"\\fw.bin.minisig").c_str());
        if (!signature.empty()) WriteFile(m_work + L"\\fw.bin.minisig", signature);
    }

    // Runs `update --json` from the work folder; its exit code, with its
    // standard output in `out` and the printer's wire in `wire`.
    DWORD RunUpdate() {
        // Without this, a run that captures nothing would be judged by the wire of the run before.
        DeleteFileW((m_work + L"\\wire.bin").c_str());
        // TRUE makes the two handles inheritable; the child gets them only because CreateProcessW
        // is also told to inherit handles.
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        const std::wstring outPath = m_root + L"\\out.txt";
        HANDLE output = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Reading NUL ends at once, so a question on standard input cannot keep the child waiting.
        HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(output, INVALID_HANDLE_VALUE);
        // The quotes keep a temp path with spaces in one piece. fw.bin and sim.json are relative
        // names, found because the child starts in m_work.
        std::wstring command = L"\"" + m_program +
                               L"\\tessivon-updater.exe\" update --printer \"Card Printer 1\" "
                               L"--firmware fw.bin --offer E2.10 --yes --json --simulate=sim.json";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = output;
        PROCESS_INFORMATION process{};
        // Stays in place when the program does not start, and equals neither exit code the tests
        // expect.
        DWORD code = 12345;
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant.
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           m_work.c_str(), &startup, &process)) {
            // A child still running after a minute is ended, so a hang shows as a wrong exit code
            // instead of stalling the tests.
            if (WaitForSingleObject(process.hProcess, 60000) == WAIT_TIMEOUT) {
                TerminateProcess(process.hProcess, 99);
            }
            GetExitCodeProcess(process.hProcess, &code);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        } else {
            ADD_FAILURE() << "cannot start the program";
        }
        CloseHandle(output);
        CloseHandle(input);
        out = ReadFile(outPath);
        wire = ReadFile(m_work + L"\\wire.bin");
        return code;
    }

    // The JSON document among what the program wrote (a warning line on
    // standard error may come first).
    nlohmann::json Document() const {
        const std::size_t start = out.find('{');
        if (start == std::string::npos) return nlohmann::json();
        // With exceptions off, broken JSON gives a discarded value. Like the null returned above,
        // it is not an object, which is why callers check is_object() first.
        return nlohmann::json::parse(out.substr(start), nullptr, false);
    }

    std::string out, wire;

private:
    static void RemoveTree(const std::wstring& folder) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                // Following these two entries would recurse into the same folder without end, or
                // climb out of it and delete its neighbours.
                if (name == L"." || name == L"..") continue;
                const std::wstring path = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(path);
                } else {
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        // Works only on an empty folder, hence after the contents. For a folder that does not
        // exist both calls fail and nothing happens.
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring m_root, m_program, m_work;
};

TEST_F(Win32TrustTest, AGoodSignatureByATrustedKeyIsVerifiedAndSent) {
    TrustKey("trusted.pub", Fixture("trusted.pub"));
    Policy("require_signature = true\n");
    const std::string firmware = Fixture("firmware.bin");
    PlaceFirmware(firmware, Fixture("firmware.bin.minisig"));
    EXPECT_EQ(RunUpdate(), 0u) << out;
    const nlohmann::json document = Document();
    ASSERT_TRUE(document.is_object()) << out;
    EXPECT_EQ(document["outcome"], "updated");
    EXPECT_EQ(document["signature"], "verified");
    EXPECT_EQ(document["signature_key_id"], PrintedKeyId(Fixture("trusted.pub")));
    EXPECT_EQ(document["trusted_comment"], "E2.10 for the E family");
    // Finds the image only as one unbroken run of bytes.
    EXPECT_NE(wire.find(firmware), std::string::npos) << "the firmware went over the wire";
    EXPECT_NE(wire.find("UPG"), std::string::npos);
}

// Each refusal ends with exit code 1, its reason code and words, and not a
// byte of the firmware on the wire: no transfer was even announced.
TEST_F(Win32TrustTest, EveryRefusalSendsNothingOfTheFirmware) {
    struct Case {
        const char* name;
        std::function<void(Win32TrustTest&)> arrange;
        const char* reasonCode;
        const char* inReason;
    } cases[] = {
        {"one firmware byte changed",
         [](Win32TrustTest& t) {
             t.TrustKey("trusted.pub", Fixture("trusted.pub"));
             std::string firmware = Fixture("firmware.bin");
             // Flips the lowest bit of the middle byte: the length stays the same and only the
             // signed content differs.
             firmware[firmware.size() / 2] ^= 0x01;
             t.PlaceFirmware(firmware, Fixture("firmware.bin.minisig"));
         },
         "signature-invalid", "\"fw.bin\""},
        {"a key that is not trusted",
         [](Win32TrustTest& t) {
             t.TrustKey("trusted.pub", Fixture("trusted.pub"));
             t.PlaceFirmware(Fixture("firmware.bin"), Fixture("firmware.bin.other.minisig"));
         },
         "signature-untrusted", "not among the trusted keys"},
        {"no signature where one is required",
         [](Win32TrustTest& t) {
             t.TrustKey("trusted.pub", Fixture("trusted.pub"));
             t.Policy("require_signature = true\n");
             t.PlaceFirmware(Fixture("firmware.bin"), "");
         },
         "signature-missing", "has no signature, and one is required"},
        {"a malformed updater.conf",
         [](Win32TrustTest& t) {
             t.TrustKey("trusted.pub", Fixture("trusted.pub"));
             t.Policy("\nrequire_signature = sometimes\n");
             t.PlaceFirmware(Fixture("firmware.bin"), Fixture("firmware.bin.minisig"));
         },
         "configuration-invalid", "updater.conf, line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture object serves all the cases, so the tree is rebuilt by hand; a key or policy
        // from the case before would otherwise still apply.
        TearDown();
        SetUp();
        c.arrange(*this);
        EXPECT_EQ(RunUpdate(), 1u) << out;
        const nlohmann::json document = Document();
        ASSERT_TRUE(document.is_object()) << out;
        EXPECT_EQ(document["reason_code"], c.reasonCode);
        EXPECT_NE(document["reason"].get<std::string>().find(c.inReason), std::string::npos)
            << document["reason"];
        EXPECT_EQ(document["bytes_sent"], 0);
        EXPECT_EQ(wire.find("FRM"), std::string::npos) << "a transfer was announced";
        // The first 64 bytes are enough to show a transfer that began and broke off, which a
        // search for the whole image would miss.
        EXPECT_EQ(wire.find(Fixture("firmware.bin").substr(0, 64)), std::string::npos);
        EXPECT_EQ(wire.find("UPG"), std::string::npos);
    }
}

}  // namespace
