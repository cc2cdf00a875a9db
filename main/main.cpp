// tessivon-updater: the program's entry. Chooses the platform (the machine's
// own, or the simulated printer of --simulate) and the front end, then runs
// the application.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/introduction.h"
#include "app/machine_check.h"
#include "app/printer_commands.h"
#include "app/printers_window.h"
#include "app/update_all_command.h"
#include "app/update_session.h"
#include "app/updates_command.h"
#include "frontends/frontend.h"
#include "main/command_line.h"
#include "main/console_terminal.h"
#include "platform/os_backend.h"
#include "platform/platform.h"
#include "platform/portable/std_file_system.h"
#include "platform/portable/stop_coordinator.h"
#include "platform/portable/utf.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_machine.h"

namespace {

// Reads at most `limit` + 1 bytes: enough to tell a file over the limit
// without holding more of it. `path` is the command line's, taken as it
// stands (no separator translated); a FIFO or device there is refused
// without waiting for a writer, like every input of the program.
bool ReadBoundedFile(platform::ISystem& system, const std::string& path, std::size_t limit,
                     std::string& text) {
    platform::portable::StdFileSystem literalFiles(false);
    std::unique_ptr<platform::IInputFile> file =
        literalFiles.OpenRead(system.AnsiToWide(path), platform::ShareMode::kShareAll);
    if (!file) return false;
    text.clear();
    char block[16 * 1024];
    while (text.size() <= limit) {
        const tessivon::Result<std::size_t> got = file->Read(block, sizeof block);
        if (!got) return false;
        if (got.Value() == 0) break;
        text.append(block, got.Value());
    }
    if (text.size() > limit + 1) text.resize(limit + 1);
    return true;
}

// Until the hand-off file is consumed nothing has happened, so running out
// of memory there ends the program the way a wrong command line does and
// the hand-off stays for another run. Writes without allocating.
[[noreturn]] void OutOfMemoryAtStartUp() {
    std::fputs("tessivon-updater: not enough memory to start\n", stderr);
    std::_Exit(kExitUsage);
}

// The machine of --simulate; null, with the reason on standard error, when
// it cannot be built.
std::unique_ptr<platform::sim::SimMachine> BuildSimulatedMachine(
    const platform::sim::SimulationConfig& simulation) {
    std::string error;
    std::unique_ptr<platform::sim::SimMachine> machine =
        platform::sim::SimMachine::Build(simulation, error);
    if (!machine) std::cerr << "tessivon-updater: cannot set up the simulation: " << error << "\n";
    return machine;
}

// Runs one of the administrator's commands on the machine's printers or on
// `simulation`'s; its exit code.
int RunCommand(platform::IOsBackend& os, platform::IStopControl& stops,
               const platform::sim::SimulationConfig* simulation,
               const std::function<int(const platform::Services&)>& run) {
    platform::Services services;
    services.files = &os.Files();
    services.system = &os.System();
    std::unique_ptr<platform::sim::SimMachine> simulated;
    if (simulation != nullptr) {
        simulated = BuildSimulatedMachine(*simulation);
        if (!simulated) return kExitUsage;
        services.printers = &simulated->printers;
        services.clock = &simulated->clock;
    } else {
        services.printers = &os.Printers();
        services.clock = &os.Clock();
    }
    services.stopControl = &stops;
    return run(services);
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(OutOfMemoryAtStartUp);
    // Before anything starts a thread of its own (libusb does on start-up).
    std::unique_ptr<platform::IStopRequests> stopRequests = platform::CreateStopRequests();
    std::unique_ptr<platform::IOsBackend> os = platform::CreateOsBackend();
    os->ConnectConsole(false);

    const CommandLine line = ParseCommandLine(argc, argv, std::cout, std::cerr);
    if (line.exitCode >= 0) return line.exitCode;
    const bool simulate = line.simulate;
    const bool console = line.console;
    const bool gui = line.gui;
    // The menu's start shows its box through the front end, as the
    // hand-off flow does; the other commands talk to the terminal.
    const bool command = line.command != Command::kHandOff && line.command != Command::kAbout &&
                         line.command != Command::kWindow;
    UpdateRequest request = line.request;
    // A folder, file or printer named with a character the system changed
    // on the way would be another one's name: refused, as a wrong command
    // line is. The hand-off flow takes no names from its command line.
    if (command || line.command == Command::kWindow) {
        if (const int changed = os->System().ArgumentChangedOnTheWay(); changed > 0) {
            std::cerr << "tessivon-updater: argument " << changed
                      << " of the command line holds a character that this system's code page "
                         "cannot carry, so it would name something else; rename it, or name the "
                         "catalog in updater.conf, which is read as UTF-8\n";
            return kExitUsage;
        }
    }

    // A data folder named in a way this system cannot take would be another
    // folder: refused before anything happens, like a wrong command line.
    if (const char* appData = std::getenv("TESSIVON_COMMON_APPDATA");
        appData != nullptr && *appData != '\0') {
        if (const std::string problem = ForeignPathProblem(appData); !problem.empty()) {
            std::cerr << "tessivon-updater: TESSIVON_COMMON_APPDATA " << problem << "\n";
            return kExitUsage;
        }
    }
    // A bad simulation is refused before anything else happens, so the
    // hand-off file stays for a corrected run.
    platform::sim::SimulationConfig simulation = platform::sim::DefaultSimulation();
    if (simulate && !line.simulationFile.empty()) {
        std::string text, error;
        if (!ReadBoundedFile(os->System(), line.simulationFile, platform::sim::kMaxSimulationBytes,
                             text)) {
            std::cerr << "tessivon-updater: cannot read the simulation file \""
                      << line.simulationFile << "\" (missing, unreadable or not a regular file)\n";
            return kExitUsage;
        }
        if (!platform::sim::ParseSimulation(text, simulation, error)) {
            std::cerr << "tessivon-updater: bad simulation file \"" << line.simulationFile
                      << "\": " << error << "\n";
            return kExitUsage;
        }
    }
    if (command) {
        // A simulated printer shows a verified update unless its file says
        // what it reports after the upgrade.
        if (line.command == Command::kUpdate && !line.all) {
            for (platform::sim::SimulatedDevice& device : simulation.devices) {
                if (!device.upgradeVersion) device.upgradeVersion = request.offer;
            }
        }
        os->ConnectConsole(true);
        platform::ISystem& system = os->System();
        request.printerName = system.AnsiToWide(line.printerName);
        request.firmwareFile = system.AnsiToWide(line.firmwareFile);
        UpdatesRequest updates;
        updates.catalogFolder = system.AnsiToWide(line.catalogFolder);
        updates.json = line.updatesJson;
        UpdateAllRequest all;
        all.catalogFolder = updates.catalogFolder;
        all.yes = line.request.yes;
        all.quiet = line.request.quiet;
        all.json = line.request.json;
        all.verify = line.request.verify;
        all.jobs = line.jobs;
        for (const std::string& name : line.printerNames) {
            all.printers.push_back(system.AnsiToWide(name));
        }
        all.family = line.family;
        // A stop from outside ends a command as it ends the hand-off flow, and
        // so does the command's own end.
        platform::portable::StopCoordinator stops(
            platform::portable::StopCoordinator::ProcessEnding(
                [&os] { os->ReleaseDevicesForStop(); }));
        stopRequests->Watch([&stops](int exitCode) { stops.Stop(exitCode); });
        ConsoleTerminal terminal(stdin, stdout, stderr);
        int exitCode = RunCommand(
            *os, stops, simulate ? &simulation : nullptr, [&](const platform::Services& services) {
                if (line.command == Command::kList)
                    return ListPrinters(services, terminal, line.listJson);
                if (line.command == Command::kHistory)
                    return ShowHistory(services, terminal, line.historyJson);
                if (line.command == Command::kCheck)
                    return CheckMachineCommand(services, terminal, line.checkJson);
                if (line.command == Command::kUpdates)
                    return ShowUpdates(services, terminal, updates);
                if (line.all) return UpdateAllPrinters(services, terminal, all);
                return UpdatePrinter(services, terminal, request);
            });
        if (const int error = terminal.OutputError(); error != 0) {
            // What a script reads is the output: a list or a document that
            // did not get out whole is a failure. The text of an update is
            // commentary; its exit code stays the update's outcome.
            std::cerr << "tessivon-updater: cannot write to standard output: "
                      << std::strerror(error) << "\n";
            const bool documentLost = line.command != Command::kUpdate || request.json;
            if (documentLost && exitCode == kExitUpdated) exitCode = kExitFailed;
        }
        platform::EndProgram(&stops, os->System(), exitCode);
    }

    std::unique_ptr<frontends::IFrontEnd> frontEnd;
    // Set only when a display is there but its front end cannot be used.
    std::string graphicalProblem;
    if (!console) frontEnd = frontends::CreateGraphicalFrontEnd(argc, argv, &graphicalProblem);
    if (gui && !frontEnd) {
        if (graphicalProblem.empty()) {
            std::cerr << "tessivon-updater: no graphical display is available (try --console)\n";
        } else {
            std::cerr << "tessivon-updater: " << graphicalProblem << " (try --console)\n";
        }
        return kExitUsage;
    }
    if (!frontEnd) {
        // Without a display the console is the expected front end; with one,
        // the user should learn why the dialog did not appear.
        if (!graphicalProblem.empty()) {
            std::cerr << "tessivon-updater: " << graphicalProblem << "; using the console\n";
        }
        os->ConnectConsole(true);
        frontEnd = frontends::CreateConsoleFrontEnd(stdin, stdout, os->Files());
    }

    platform::Services services;
    services.files = &os->Files();
    services.system = &os->System();
    services.messageBoxes = &frontEnd->MessageBoxes();
    services.dialogs = &frontEnd->Dialogs();
    services.waitObserver = &frontEnd->WaitObserver();

    std::unique_ptr<platform::sim::SimMachine> simulated;
    if (simulate) {
        simulated = BuildSimulatedMachine(simulation);
        if (!simulated) return kExitUsage;
        services.printers = &simulated->printers;
        services.clock = &frontEnd->AdaptClock(simulated->clock);
    } else {
        services.printers = &os->Printers();
        services.clock = &frontEnd->AdaptClock(os->Clock());
    }
    // A stop from outside gives the machine's printer back (a simulated one
    // needs nothing) and ends the program the way its early exits do.
    platform::portable::StopCoordinator stops(
        platform::portable::StopCoordinator::ProcessEnding([&os] { os->ReleaseDevicesForStop(); }));
    services.stopControl = &stops;
    stopRequests->Watch([&stops](int exitCode) { stops.Stop(exitCode); });

    if (line.command == Command::kAbout) {
        ShowIntroduction(services);
        platform::EndProgram(&stops, *services.system, 0);
    }
    if (line.command == Command::kWindow) {
        platform::IPrintersWindowFramework* windows = frontEnd->PrintersWindows();
        if (windows == nullptr) {
            std::cerr << "tessivon-updater: the printers window needs a graphical display; on a "
                         "terminal, \"updates\" and \"update --all\" do its work\n";
            platform::EndProgram(&stops, *services.system, kExitUsage);
        }
        // The window's printers are asked and updated on threads of its own:
        // they wait on the machine's clock, not on the front end's, which
        // keeps the window drawn and belongs to its thread.
        services.clock =
            simulate ? static_cast<platform::IClock*>(&simulated->clock) : &os->Clock();
        PrintersWindowOptions options;
        options.catalogFolder = os->System().AnsiToWide(line.catalogFolder);
        PrintersWindow window(services, options, [&services] { ShowIntroduction(services); });
        windows->Run(window);
        platform::EndProgram(&stops, *services.system, 0);
    }

    // From here on the hand-off is consumed: the usual allocation failure.
    std::set_new_handler(nullptr);
    UpdateSession session(services);
    session.SetErrorSink([](const std::string& line) { std::fputs(line.c_str(), stderr); });
    session.SetLanguageListener([&frontEnd](const TranslationTable& texts, const WString& name) {
        frontEnd->UseLanguage(texts, name);
    });
    session.Run();
    // The program ends the way its early exits do: the back end lets go of
    // the printer before the process goes (or, once a stop has begun, the
    // stop ends it).
    platform::EndProgram(&stops, *services.system, 0);
}
