// tessivon-updater: the program's entry. Chooses the platform (the machine's
// own, or the simulated printer of --simulate) and the front end, then runs
// the application.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "app/update_session.h"
#include "frontends/frontend.h"
#include "platform/os_backend.h"
#include "platform/platform.h"
#include "platform/portable/stop_coordinator.h"
#include "platform/sim/sim_bus.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_directory.h"
#include "platform/sim/sim_registry.h"

namespace {

constexpr int kExitUsage = 2;

// Reads at most `limit` + 1 bytes: enough to tell a file over the limit
// without holding more of it.
bool ReadBoundedFile(const std::string& path, std::size_t limit, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.clear();
    char block[16 * 1024];
    while (text.size() <= limit && in.read(block, sizeof block).gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in.gcount()));
    }
    if (text.size() > limit + 1) text.resize(limit + 1);
    return !in.bad();
}

// Until the hand-off file is consumed nothing has happened, so running out
// of memory there ends the program the way a wrong command line does and
// the hand-off stays for another run. Writes without allocating.
[[noreturn]] void OutOfMemoryAtStartUp() {
    std::fputs("tessivon-updater: not enough memory to start\n", stderr);
    std::_Exit(kExitUsage);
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
    if (console && gui) {
        std::cerr << "tessivon-updater: --console and --gui exclude each other\n";
        return kExitUsage;
    }

    // A bad simulation is refused before anything else happens, so the
    // hand-off file stays for a corrected run.
    platform::sim::SimulationConfig simulation = platform::sim::DefaultSimulation();
    if (simulate && !simulationFile.empty()) {
        std::string text, error;
        if (!ReadBoundedFile(simulationFile, platform::sim::kMaxSimulationBytes, text)) {
            std::cerr << "tessivon-updater: cannot read the simulation file \"" << simulationFile
                      << "\"\n";
            return kExitUsage;
        }
        if (!platform::sim::ParseSimulation(text, simulation, error)) {
            std::cerr << "tessivon-updater: bad simulation file \"" << simulationFile
                      << "\": " << error << "\n";
            return kExitUsage;
        }
    }

    std::unique_ptr<frontends::IFrontEnd> frontEnd;
    if (!console) frontEnd = frontends::CreateGraphicalFrontEnd(argc, argv);
    if (gui && !frontEnd) {
        std::cerr << "tessivon-updater: no graphical display is available (try --console)\n";
        return kExitUsage;
    }
    if (!frontEnd) {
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
    session.SetLanguageListener([&frontEnd](const TranslationTable& texts, const WString& name) {
        frontEnd->UseLanguage(texts, name);
    });
    session.Run();
    // The program ends the way its early exits do: the back end lets go of
    // the printer before the process goes.
    services.system->EndProgram(0);
}
