// tessivon-updater: the program's entry. Chooses the platform (the machine's
// own, or the simulated printer of --simulate) and the front end, then runs
// the application.
#include <CLI/CLI.hpp>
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

#include "app/printer_commands.h"
#include "app/update_session.h"
#include "frontends/frontend.h"
#include "main/console_terminal.h"
#include "platform/os_backend.h"
#include "platform/platform.h"
#include "platform/portable/std_file_system.h"
#include "platform/portable/stop_coordinator.h"
#include "platform/portable/utf.h"
#include "platform/sim/sim_bus.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_directory.h"
#include "platform/sim/sim_registry.h"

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
    try {
        while (text.size() <= limit) {
            const std::size_t got = file->Read(block, sizeof block);
            if (got == 0) break;
            text.append(block, got);
        }
    } catch (const platform::FileError&) {
        return false;
    }
    if (text.size() > limit + 1) text.resize(limit + 1);
    return true;
}

// Where "/" separates, a path of the user's is taken only when the program
// reads it as the name the user meant: bytes that are not UTF-8 would turn
// into another character, and a "\" would become a separator (the file
// layer reads "\" as the program's own separator there). Empty when the
// path is fine, else why not.
std::string ForeignPathProblem(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return std::string();
#else
    if (!platform::portable::IsWellFormedUtf8(path)) return "is not valid UTF-8";
    if (path.find('\\') != std::string::npos) {
        return "holds a backslash, which this program cannot take as part of a name here";
    }
    return std::string();
#endif
}

// Until the hand-off file is consumed nothing has happened, so running out
// of memory there ends the program the way a wrong command line does and
// the hand-off stays for another run. Writes without allocating.
[[noreturn]] void OutOfMemoryAtStartUp() {
    std::fputs("tessivon-updater: not enough memory to start\n", stderr);
    std::_Exit(kExitUsage);
}

// Runs one of the administrator's commands on the machine's printers or on
// `simulation`'s; its exit code.
int RunCommand(platform::IOsBackend& os, platform::IStopControl& stops,
               const platform::sim::SimulationConfig* simulation,
               const std::function<int(const platform::Services&)>& run) {
    platform::Services services;
    services.files = &os.Files();
    services.system = &os.System();
    std::unique_ptr<platform::sim::VirtualClock> simClock;
    std::unique_ptr<platform::sim::SimBus> simBus;
    std::unique_ptr<platform::sim::SimRegistry> simRegistry;
    std::unique_ptr<platform::sim::SimPrinterDirectory> simPrinters;
    if (simulation != nullptr) {
        simClock = std::make_unique<platform::sim::VirtualClock>(simulation->timeScale);
        simBus = std::make_unique<platform::sim::SimBus>(*simClock);
        simRegistry = std::make_unique<platform::sim::SimRegistry>();
        std::string error;
        if (!platform::sim::ApplySimulation(*simulation, *simBus, *simRegistry, error)) {
            std::cerr << "tessivon-updater: cannot set up the simulation: " << error << "\n";
            return kExitUsage;
        }
        simPrinters = std::make_unique<platform::sim::SimPrinterDirectory>(*simBus);
        services.printers = simPrinters.get();
        services.clock = simClock.get();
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

    CLI::App cli{
        "Firmware updater for card printers on USB.\n"
        "Started by the printer-management program, which leaves the hand-off file\n"
        "\"printer.txt\" in the data folder (<common application data>/Tessivon Updater;\n"
        "the environment variable TESSIVON_COMMON_APPDATA replaces the common folder).\n"
        "Reads \"Updatefile.txt\" in the current directory, updates the named printer\n"
        "and leaves the outcome in \"FWoutput.txt\" in the data folder.",
        "tessivon-updater"};
    std::string simulationFile;
    bool simulate = false;
    bool console = false;
    bool gui = false;
    cli.add_option("--simulate", simulationFile,
                   "Run against simulated printers instead of the machine's USB and printer "
                   "list. FILE is a JSON description of the devices; without it, one printer "
                   "\"Card Printer 1\" (serial SIM0001, firmware E1.05) in real time.")
        ->expected(0, 1)
        ->type_name("[=FILE]");
    cli.add_flag("--console", console, "Show the dialog as text on the terminal.");
    cli.add_flag("--gui", gui,
                 "Show the graphical dialog (the default when a display is available).");

    // The administrator's commands. Made before extras are allowed, so they
    // do not inherit that; --simulate may stand after their names too.
    CLI::App* list = cli.add_subcommand(
        "list",
        "List every attached card printer: serial, installed name, whether it can be opened "
        "now, firmware version.");
    bool listJson = false;
    list->add_flag("--json", listJson, "One JSON document instead of a table.");
    CLI::App* update =
        cli.add_subcommand("update", "Update one printer's firmware without the dialog.");
    std::string printerName, firmwareFile;
    UpdateRequest request;
    update->add_option("--printer", printerName, "The printer's installed name.")
        ->required()
        ->type_name("NAME");
    update->add_option("--firmware", firmwareFile, "The firmware file to send.")
        ->required()
        ->type_name("FILE");
    update
        ->add_option("--offer", request.offer,
                     "The firmware's version (its first letter must match the printer's).")
        ->required()
        ->type_name("VERSION");
    update->add_flag("--yes", request.yes, "Ask no question.");
    update->add_flag("--verify", request.verify,
                     "After the restart, reconnect (for at most 60 s) and read the version "
                     "again.");
    update->add_flag("--json", request.json, "One JSON document at the end instead of text.");
    CLI::App* history =
        cli.add_subcommand("history", "Show the update history of this machine's data folder.");
    bool historyJson = false;
    history->add_flag("--json", historyJson, "One JSON document instead of lines.");
    for (CLI::App* command : {list, update, history}) command->fallthrough();

    // The calling program may pass switches of its own (an installer's "/S",
    // say); they must never stop an update, so anything unknown is ignored.
    cli.allow_extras();
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help (and --help-all) print and end with success; every other
        // misuse of the updater's own options is a wrong command line.
        const int helpCode = cli.exit(error);
        return error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success) ? helpCode
                                                                                  : kExitUsage;
    }
    simulate = cli.count("--simulate") > 0;
    const bool command = list->parsed() || update->parsed() || history->parsed();
    if (command) {
        // Only the hand-off flow forgives what it does not know: a command
        // from a person or a script is taken exactly. A second command's
        // name after the first is a stray word too, not a change of mind.
        const std::vector<CLI::App*> commands = cli.get_subcommands();
        std::string stray;
        if (commands.size() > 1) {
            stray = commands[1]->get_name();
        } else if (!cli.remaining().empty()) {
            stray = cli.remaining().front();
        }
        if (!stray.empty()) {
            std::cerr << "tessivon-updater: unknown argument \"" << stray << "\" after the command \""
                      << commands.front()->get_name() << "\" (see --help)\n";
            return kExitUsage;
        }
    }
    if (console && gui) {
        std::cerr << "tessivon-updater: --console and --gui exclude each other\n";
        return kExitUsage;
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
    if (update->parsed()) {
        if (const std::string problem = ForeignPathProblem(firmwareFile); !problem.empty()) {
            std::cerr << "tessivon-updater: the name given to --firmware " << problem << "\n";
            return kExitUsage;
        }
    }

    // A bad simulation is refused before anything else happens, so the
    // hand-off file stays for a corrected run.
    platform::sim::SimulationConfig simulation = platform::sim::DefaultSimulation();
    if (simulate && !simulationFile.empty()) {
        std::string text, error;
        if (!ReadBoundedFile(os->System(), simulationFile, platform::sim::kMaxSimulationBytes,
                             text)) {
            std::cerr << "tessivon-updater: cannot read the simulation file \"" << simulationFile
                      << "\" (missing, unreadable or not a regular file)\n";
            return kExitUsage;
        }
        if (!platform::sim::ParseSimulation(text, simulation, error)) {
            std::cerr << "tessivon-updater: bad simulation file \"" << simulationFile
                      << "\": " << error << "\n";
            return kExitUsage;
        }
    }
    if (command) {
        // A simulated printer shows a verified update unless its file says
        // what it reports after the upgrade.
        if (update->parsed()) {
            for (platform::sim::SimulatedDevice& device : simulation.devices) {
                if (!device.upgradeVersion) device.upgradeVersion = request.offer;
            }
        }
        os->ConnectConsole(true);
        platform::ISystem& system = os->System();
        request.printerName = system.AnsiToWide(printerName);
        request.firmwareFile = system.AnsiToWide(firmwareFile);
        // A stop from outside ends a command as it ends the hand-off flow, and
        // so does the command's own end.
        platform::portable::StopCoordinator stops(
            platform::portable::StopCoordinator::ProcessEnding(
                [&os] { os->ReleaseDevicesForStop(); }));
        stopRequests->Watch([&stops](int exitCode) { stops.Stop(exitCode); });
        ConsoleTerminal terminal(stdin, stdout, stderr);
        int exitCode = RunCommand(*os, stops, simulate ? &simulation : nullptr,
                                  [&](const platform::Services& services) {
                                      if (list->parsed())
                                          return ListPrinters(services, terminal, listJson);
                                      if (history->parsed())
                                          return ShowHistory(services, terminal, historyJson);
                                      return UpdatePrinter(services, terminal, request);
                                  });
        if (const int error = terminal.OutputError(); error != 0) {
            // What a script reads is the output: a list or a document that
            // did not get out whole is a failure. The text of an update is
            // commentary; its exit code stays the update's outcome.
            std::cerr << "tessivon-updater: cannot write to standard output: "
                      << std::strerror(error) << "\n";
            const bool documentLost = !update->parsed() || request.json;
            if (documentLost && exitCode == kExitUpdated) exitCode = kExitFailed;
        }
        os->System().EndProgram(exitCode);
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

    std::unique_ptr<platform::sim::VirtualClock> simClock;
    std::unique_ptr<platform::sim::SimBus> simBus;
    std::unique_ptr<platform::sim::SimRegistry> simRegistry;
    std::unique_ptr<platform::sim::SimPrinterDirectory> simPrinters;
    if (simulate) {
        simClock = std::make_unique<platform::sim::VirtualClock>(simulation.timeScale);
        simBus = std::make_unique<platform::sim::SimBus>(*simClock);
        simRegistry = std::make_unique<platform::sim::SimRegistry>();
        std::string error;
        if (!platform::sim::ApplySimulation(simulation, *simBus, *simRegistry, error)) {
            std::cerr << "tessivon-updater: cannot set up the simulation: " << error << "\n";
            return kExitUsage;
        }
        simPrinters = std::make_unique<platform::sim::SimPrinterDirectory>(*simBus);
        services.printers = simPrinters.get();
        services.clock = &frontEnd->AdaptClock(*simClock);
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

    // From here on the hand-off is consumed: the usual allocation failure.
    std::set_new_handler(nullptr);
    UpdateSession session(services);
    session.SetErrorSink([](const std::string& line) { std::fputs(line.c_str(), stderr); });
    session.SetLanguageListener([&frontEnd](const TranslationTable& texts, const WString& name) {
        frontEnd->UseLanguage(texts, name);
    });
    session.Run();
    // The program ends the way its early exits do: the back end lets go of
    // the printer before the process goes.
    services.system->EndProgram(0);
}
