// A whole program run on the simulated platform: a temporary data folder and
// current directory on disk, the simulated USB bus, registry, clock, message
// boxes and a scripted dialog.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/update_session.h"
#include "platform/platform.h"
#include "platform/portable/std_file_system.h"
#include "platform/sim/faulty_files.h"
#include "platform/sim/sim_bus.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_directory.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_registry.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_system_log.h"
#include "platform/sim/sim_ui.h"
#include "platform/sim/sim_windows_version.h"
#include "platform/windows/windows_directory.h"

namespace testing_support {

namespace fs = std::filesystem;
using platform::WString;

// Text for the program, as UTF-16.
WString W(const std::string& latin1);
// UTF-16 as Latin-1 bytes, for readable failure messages.
std::string N(const WString& text);

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest();
    ~ProgramTest() override;

    // Paths as the program spells them (with "\" inside, the back end
    // translates).
    WString DataFolderW() const;
    fs::path DataFolder() const { return m_root / "appdata" / "Tessivon Updater"; }
    fs::path AppFolder() const { return m_root / "app"; }    // hand-off line 3
    fs::path WorkFolder() const { return m_root / "work"; }  // current directory

    static void WriteFile(const fs::path& path, const std::string& bytes);
    static std::optional<std::string> ReadFile(const fs::path& path);

    void WriteHandOff(const std::string& bytes);
    // The usual hand-off: the printer's name, English, the app folder.
    void WriteHandOffFor(const std::string& printerName, const std::string& language = "English");
    void WriteLanguageFile(const std::string& bytes);
    void WriteUpdateFile(const std::string& bytes);
    void WriteFirmware(const std::string& name, const std::string& bytes);
    std::optional<std::string> ResultFile() const;
    bool HandOffExists() const;

    // A printer of the vendor with an installed queue of that name (no queue
    // when the name is empty).
    platform::sim::SimPrinter& AddPrinter(const std::string& queue, const std::string& serial,
                                          const std::string& version = "E1.05");

    // Runs the program in a fresh session; the exit code when it ended
    // early, nullopt when the run returned.
    std::optional<int> RunProgram();

    // The latest session (a fresh one is made when there is none yet): the
    // steps of a run one by one.
    UpdateSession& Session();
    // From the next session on, the printers are found the Windows way: the
    // Windows discovery logic over the simulator's device list, pipes and
    // registry (`windowsVersion` answers the NT question).
    void UseWindowsDirectory();

    // Forgets the session; the next Session() or RunProgram() makes a new one.
    void NewSession() { m_session.reset(); }
    // Runs `step` on the session; the exit code when it ended the program.
    std::optional<int> RunStep(const std::function<void(UpdateSession&)>& step);

    // Every message box text shown so far, in order.
    std::vector<std::string> BoxTexts() const;
    std::vector<std::uint32_t> Sleeps() const { return clock.Sleeps(); }

    // The simulated machine; the names below are its parts.
    platform::sim::SimMachine machine;
    platform::sim::VirtualClock& clock = machine.clock;
    platform::sim::SimBus& bus = machine.bus;
    platform::sim::SimRegistry& registry = machine.registry;
    // Runs right before the real file system opens a file for reading, after
    // its checks on the path: a test may change what lies there.
    std::function<void(const fs::path&)> beforeOpen;
    platform::portable::StdFileSystem realFiles{true, [this](const fs::path& path) {
                                                    if (beforeOpen) beforeOpen(path);
                                                }};
    platform::sim::FaultyFileSystem files{realFiles};
    platform::sim::SimSystem system;
    platform::sim::ScriptedMessageBoxes boxes;
    platform::sim::ScriptedDialogs dialogs{boxes};
    platform::sim::RecordingWaitObserver waits;
    // The printers as the simulator answers them itself.
    platform::sim::SimPrinterDirectory& simPrinters = machine.printers;
    platform::sim::SimWindowsVersion windowsVersion;
    // Where the services log each update attempt.
    platform::sim::RecordingSystemLog systemLog;
    // What a session is built with; a test may swap a service before it runs.
    platform::Services services;

private:
    std::unique_ptr<platform::windows::WindowsPrinterDirectory> m_windowsPrinters;
    std::unique_ptr<UpdateSession> m_session;
    fs::path m_root;
    fs::path m_previousDirectory;
};

// Connection attempts one at a time, with a device of another vendor at hand.
class ConnectionTest : public ProgramTest {
protected:
    // A mouse: a USB device of another vendor.
    platform::sim::SimDevice& Mouse(const std::string& serial = "M1");
    // One connection attempt of the session: whether the link opened.
    bool OpenPrinter() { return Session().OpenPrinter(); }
    // The hand-off naming `name`, read by the session.
    void HandOffNames(const std::string& name);
    const PrinterTable& Table() { return Session().Printers(); }
};

}  // namespace testing_support
