/*
 * Gives a test its own temporary folder tree, points the simulated system at it and gathers the
 * simulated services into the one value that sessions are built from. A test writes its input
 * files into that tree, then runs the whole program or single steps on a session that is made on
 * first use and kept until dropped. A service therefore has to be swapped before the session is
 * made. Steps run through RunStep turn the simulator's ProgramEnded exception into an exit code.
 * The process's own current directory moves to the work folder until the destructor restores it.
 */
#include "tests/support/program_fixture.h"

#include <fstream>
#include <random>
#include <sstream>

#include "platform/sim/sim_services.h"

namespace testing_support {

WString W(const std::string& latin1) {
    WString text;
    // Through a signed char, byte 0xE9 would widen to 0xFFE9 instead of 0x00E9.
    for (unsigned char c : latin1) text.push_back(c);
    return text;
}

std::string N(const WString& text) {
    std::string bytes;
    for (char16_t c : text) bytes.push_back(c < 256 ? static_cast<char>(c) : '?');
    return bytes;
}

static WString FromPath(const fs::path& path) { return path.u16string(); }

ProgramTest::ProgramTest() {
    std::random_device random;
    m_root = fs::temp_directory_path() /
             ("tessivon-test-" + std::to_string(random()) + "-" + std::to_string(random()));
    fs::create_directories(DataFolder());
    fs::create_directories(AppFolder());
    fs::create_directories(WorkFolder());
    m_previousDirectory = fs::current_path();
    fs::current_path(WorkFolder());

    system.commonAppData = FromPath(m_root / "appdata");
    system.currentDirectory = FromPath(WorkFolder());
    dialogs.SetFileSystem(&files);

    services =
        platform::sim::SimulatedServices(simPrinters, files, system, clock, boxes, dialogs, &waits);
    // Set after the assignment above, which replaces the whole value and would wipe it.
    services.systemLog = &systemLog;
}

ProgramTest::~ProgramTest() {
    m_session.reset();
    // Leave the work folder before it is deleted, or the next test would start in a directory that
    // is gone.
    fs::current_path(m_previousDirectory);
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

WString ProgramTest::DataFolderW() const { return FromPath(DataFolder()); }

void ProgramTest::WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::optional<std::string> ProgramTest::ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    // An empty file gives an empty string here; nullopt is kept for a file that cannot be opened.
    content << in.rdbuf();
    return content.str();
}

void ProgramTest::WriteHandOff(const std::string& bytes) {
    WriteFile(DataFolder() / "printer.txt", bytes);
}

void ProgramTest::WriteHandOffFor(const std::string& printerName, const std::string& language) {
    // Gives "*Card Printer 1", "English" and the app folder on three CRLF-separated lines, with no
    // line break after the last.
    WriteHandOff("*" + printerName + "\r\n" + language + "\r\n" + AppFolder().string());
}

void ProgramTest::WriteLanguageFile(const std::string& bytes) {
    WriteFile(AppFolder() / "language.ini", bytes);
}

void ProgramTest::WriteUpdateFile(const std::string& bytes) {
    WriteFile(WorkFolder() / "Updatefile.txt", bytes);
}

void ProgramTest::WriteFirmware(const std::string& name, const std::string& bytes) {
    WriteFile(WorkFolder() / name, bytes);
}

std::optional<std::string> ProgramTest::ResultFile() const {
    return ReadFile(DataFolder() / "FWoutput.txt");
}

bool ProgramTest::HandOffExists() const { return fs::exists(DataFolder() / "printer.txt"); }

platform::sim::SimPrinter& ProgramTest::AddPrinter(const std::string& queue,
                                                   const std::string& serial,
                                                   const std::string& version) {
    platform::sim::PrinterConfig config;
    config.device.serial = W(serial);
    config.version = version;
    return machine.AddPrinter(config, W(queue));
}

void ProgramTest::UseWindowsDirectory() {
    // A session made earlier was built with the previous printer directory, so it goes before the
    // pointer changes.
    m_session.reset();
    m_windowsPrinters = std::make_unique<platform::windows::WindowsPrinterDirectory>(
        bus, bus, registry, windowsVersion);
    services.printers = m_windowsPrinters.get();
}

UpdateSession& ProgramTest::Session() {
    if (!m_session) m_session = std::make_unique<UpdateSession>(services);
    return *m_session;
}

std::optional<int> ProgramTest::RunStep(const std::function<void(UpdateSession&)>& step) {
    // Other exceptions pass through to the test framework and fail the test.
    try {
        step(Session());
    } catch (const platform::sim::ProgramEnded& ended) {
        return ended.exitCode;
    }
    return std::nullopt;
}

std::optional<int> ProgramTest::RunProgram() {
    NewSession();
    return RunStep([](UpdateSession& session) { session.Run(); });
}

std::vector<std::string> ProgramTest::BoxTexts() const {
    std::vector<std::string> texts;
    for (const platform::sim::ShownBox& box : boxes.Shown()) texts.push_back(N(box.text));
    return texts;
}

platform::sim::SimDevice& ConnectionTest::Mouse(const std::string& serial) {
    platform::sim::DeviceConfig config;
    config.vendorId = 0x046d;
    config.productId = 0xc52b;
    config.serial = W(serial);
    return bus.AddDevice(config);
}

void ConnectionTest::HandOffNames(const std::string& name) {
    WriteHandOffFor(name);
    Session().ReadHandOff();
    // A failed assertion leaves this helper, not the calling test.
    ASSERT_TRUE(Session().GetHandOff().opened);
}

}  // namespace testing_support
