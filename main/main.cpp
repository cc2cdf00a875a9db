// tessivon-updater: the program's entry. Chooses the platform (the machine's
// own, or the simulated printer of --simulate) and the front end, then runs
// the application.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/catalog_commands.h"
#include "app/introduction.h"
#include "app/machine_check.h"
#include "app/printer_commands.h"
#include "app/printers_window.h"
#include "app/update_all_command.h"
#include "app/update_session.h"
#include "app/updates_command.h"
#include "catalog/firmware_version.h"
#include "common/wide_text.h"
#include "frontends/frontend.h"
#include "main/command_line.h"
#include "main/console_terminal.h"
#include "platform/os_backend.h"
#include "platform/platform.h"
#include "platform/portable/std_file_system.h"
#include "platform/portable/stop_coordinator.h"
#include "platform/portable/utf.h"
#include "platform/recording/capture_file.h"
#include "platform/recording/recorded_exchange.h"
#include "platform/recording/recording_directory.h"
#include "platform/recording/replay_directory.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_machine.h"

namespace {

// Reads at most `limit` + 1 bytes: enough to tell a file over the limit
// without holding more of it. `path` is the command line's, taken as it
// stands (no separator translated); a FIFO or device there is refused
// without waiting for a writer, like every input of the program.
bool ReadBoundedFile(const std::string& path, std::size_t limit, std::string& text) {
    platform::portable::StdFileSystem literalFiles(false);
    const platform::InputFileResult file =
        literalFiles.OpenRead(Utf8ToWide(path), platform::ShareMode::kShareAll);
    if (!file) return false;
    text.clear();
    char block[16 * 1024];
    while (text.size() <= limit) {
        const tessivon::Result<std::size_t> got = file.Value()->Read(block, sizeof block);
        if (!got) return false;
        if (got.Value() == 0) break;
        text.append(block, got.Value());
    }
    if (text.size() > limit + 1) text.resize(limit + 1);
    return true;
}

// The longest capture --simulate replays: a recording of a large firmware
// with its bytes fits.
constexpr std::size_t kMaxReplayedCaptureBytes = std::size_t{256} << 20;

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

// --record's file, made before anything happens: a name that cannot be
// taken is a wrong command line. Null, with the reason on standard error.
// The clock is the one the printers' waits run on.
std::unique_ptr<platform::recording::CaptureRecorder> StartRecording(
    platform::IOsBackend& os, const CommandLine& line, const platform::IClock& clock) {
    const std::string& path = line.recordFile;
    tessivon::Result<std::unique_ptr<platform::IOutputFile>> file =
        os.Files().CreateNew(Utf8ToWide(path));
    if (!file) {
        std::cerr << "tessivon-updater: cannot create the recording \"" << path
                  << "\": " << file.GetError().Message()
                  << (file.GetError().Kind() == tessivon::ErrorKind::kRefused
                          ? " (a recording is never written over a file or through a link; "
                            "name a new file)"
                          : "")
                  << "\n";
        return nullptr;
    }
#if defined(_WIN32)
    constexpr auto kLinkType = platform::recording::UsbLinkType::kUsbPcap;
#else
    constexpr auto kLinkType = platform::recording::UsbLinkType::kLinuxUsbmonMapped;
#endif
    auto recorder = std::make_unique<platform::recording::CaptureRecorder>(
        std::move(file).Value(), kLinkType, clock, line.recordPayload);
    if (tessivon::Status started = recorder->Start(); !started.Ok()) {
        std::cerr << "tessivon-updater: cannot write the recording \"" << path
                  << "\": " << started.GetError().Message() << "\n";
        return nullptr;
    }
    return recorder;
}

// Closes the recording; says on standard error when it stopped short.
void FinishRecording(platform::recording::CaptureRecorder& recorder, const std::string& path) {
    if (tessivon::Status finished = recorder.Finish(); !finished.Ok()) {
        std::cerr << "tessivon-updater: the recording \"" << path
                  << "\" is incomplete: " << finished.GetError().Message() << "\n";
    }
}

// The printers a run talks to and the clock of their waits: the machine's,
// the simulator's or a recording's (--simulate), and, with --record, the
// recording around them.
class RunPrinters {
public:
    // With --record, the printers are reached through the recording, made
    // before anything happens. False, with the reason on standard error,
    // when the simulation cannot be built or the recording made.
    bool SetUp(platform::IOsBackend& os, const platform::sim::SimulationConfig* simulation,
               const platform::recording::Exchange* recorded, const CommandLine& line) {
        if (recorded != nullptr) {
            m_replayed = std::make_unique<platform::recording::ReplayMachine>(*recorded);
            m_directory = &m_replayed->printers;
            m_clock = &m_replayed->clock;
        } else if (simulation != nullptr) {
            m_simulated = BuildSimulatedMachine(*simulation);
            if (!m_simulated) return false;
            m_directory = &m_simulated->printers;
            m_clock = &m_simulated->clock;
        } else {
            m_directory = &os.Printers();
            m_clock = &os.Clock();
        }
        if (!line.recordFile.empty()) {
            m_recordFile = line.recordFile;
            m_recorder = StartRecording(os, line, *m_clock);
            if (!m_recorder) return false;
            m_recording = std::make_unique<platform::recording::RecordingPrinterDirectory>(
                *m_directory, *m_recorder);
            m_directory = m_recording.get();
        }
        return true;
    }
    platform::IPrinterDirectory& Directory() { return *m_directory; }
    platform::IClock& Clock() { return *m_clock; }

    // Once the run is over: closes the recording, and says on standard
    // error how a replay left its recording; the exit code, a failure when
    // it did.
    int Finish(int exitCode) {
        if (m_recorder) FinishRecording(*m_recorder, m_recordFile);
        if (!m_replayed) return exitCode;
        const std::string difference = m_replayed->printers.Difference();
        if (difference.empty()) return exitCode;
        std::cerr << "tessivon-updater: the replay left the recording: " << difference << "\n";
        return exitCode == 0 ? kExitFailed : exitCode;
    }

private:
    std::unique_ptr<platform::sim::SimMachine> m_simulated;
    std::unique_ptr<platform::recording::ReplayMachine> m_replayed;
    std::unique_ptr<platform::recording::CaptureRecorder> m_recorder;
    std::unique_ptr<platform::recording::RecordingPrinterDirectory> m_recording;
    std::string m_recordFile;
    platform::IPrinterDirectory* m_directory = nullptr;
    platform::IClock* m_clock = nullptr;
};

}  // namespace

// Runs one of the program's jobs. What it lets out (memory exhausted, the
// cryptographic library that cannot be loaded) is said on standard error and
// ends the job as a failure, so that the program still ends through its own
// ending: the printers given back, a stop under way left to finish.
int RunSayingWhatEndsIt(const std::function<int()>& job) {
    try {
        return job();
    } catch (const std::bad_alloc&) {
        std::fputs("tessivon-updater: not enough memory to go on\n", stderr);
    } catch (const std::exception& thrown) {
        std::fprintf(stderr, "tessivon-updater: %s\n", thrown.what());
    } catch (...) {
        std::fputs("tessivon-updater: an unexpected failure ended the run\n", stderr);
    }
    return kExitFailed;
}

int main(int argc, char** argv) {
    std::set_new_handler(OutOfMemoryAtStartUp);
    // Before anything starts a thread of its own (libusb does on start-up).
    std::unique_ptr<platform::IStopRequests> stopRequests = platform::CreateStopRequests();
    std::unique_ptr<platform::IOsBackend> os = platform::CreateOsBackend();
    os->ConnectConsole(false);

    // Read as UTF-8 on every system, so that a folder or printer named in
    // any alphabet reaches the program as typed.
    const std::vector<std::string> arguments = os->System().CommandLineArguments(argc, argv);
    std::vector<const char*> argumentTexts;
    for (const std::string& argument : arguments) argumentTexts.push_back(argument.c_str());
    const CommandLine line = ParseCommandLine(static_cast<int>(argumentTexts.size()),
                                              argumentTexts.data(), std::cout, std::cerr);
    if (line.exitCode >= 0) return line.exitCode;
    const bool simulate = line.simulate;
    const bool console = line.console;
    const bool gui = line.gui;
    // The menu's start shows its box through the front end, as the
    // hand-off flow does; the other commands talk to the terminal.
    const bool command = line.command != Command::kHandOff && line.command != Command::kAbout &&
                         line.command != Command::kWindow;
    UpdateRequest request = line.request;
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
    // --simulate=FILE names a description or a capture: told apart by the
    // first bytes, as the tools that read captures tell them.
    std::optional<platform::recording::Exchange> recorded;
    if (simulate && !line.simulationFile.empty()) {
        std::string text, error;
        if (!ReadBoundedFile(line.simulationFile, kMaxReplayedCaptureBytes, text)) {
            std::cerr << "tessivon-updater: cannot read the simulation file \""
                      << line.simulationFile << "\" (missing, unreadable or not a regular file)\n";
            return kExitUsage;
        }
        if (platform::recording::LooksLikeCapture(text)) {
            if (text.size() > kMaxReplayedCaptureBytes) {
                std::cerr << "tessivon-updater: the capture \"" << line.simulationFile
                          << "\" is longer than " << (kMaxReplayedCaptureBytes >> 20)
                          << " MiB; replay a shorter one\n";
                return kExitUsage;
            }
            tessivon::Result<platform::recording::Capture> capture =
                platform::recording::ReadCapture(text);
            tessivon::Result<platform::recording::Exchange> exchange =
                capture ? platform::recording::ExchangeOfCapture(capture.Value())
                        : tessivon::Result<platform::recording::Exchange>(capture.GetError());
            if (!exchange) {
                std::cerr << "tessivon-updater: cannot replay the capture \"" << line.simulationFile
                          << "\": " << exchange.GetError().Message() << "\n";
                return kExitUsage;
            }
            recorded = std::move(exchange).Value();
        } else if (!platform::sim::ParseSimulation(text, simulation, error)) {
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
        if (line.command == Command::kUpdate && line.all && simulate) {
            // From the catalog, what each would be offered: the entry of
            // --version, or the newest of its family. A catalog that cannot
            // be taken changes nothing here; the command says why.
            platform::Services reading;
            reading.files = &os->Files();
            reading.system = &os->System();
            tessivon::Result<std::optional<LoadedCatalog>> loaded =
                LoadConfiguredCatalog(reading, Utf8ToWide(line.catalogFolder));
            for (platform::sim::SimulatedDevice& device : simulation.devices) {
                const std::optional<FirmwareVersion> installed =
                    ParseFirmwareVersion(device.version);
                if (device.upgradeVersion || !installed || !loaded || !loaded.Value()) continue;
                if (line.catalogVersion) {
                    if (line.catalogVersion->front() == installed->family) {
                        device.upgradeVersion = *line.catalogVersion;
                    }
                } else if (const CatalogEntry* newest =
                               loaded.Value()->catalog.NewestFor(installed->family)) {
                    device.upgradeVersion = newest->version.text;
                }
            }
        }
        os->ConnectConsole(true);
        request.printerName = Utf8ToWide(line.printerName);
        request.firmwareFile = Utf8ToWide(line.firmwareFile);
        UpdatesRequest updates;
        updates.catalogFolder = Utf8ToWide(line.catalogFolder);
        updates.json = line.updatesJson;
        UpdateAllRequest all;
        all.catalogFolder = updates.catalogFolder;
        all.yes = line.request.yes;
        all.quiet = line.request.quiet;
        all.json = line.request.json;
        all.verify = line.request.verify;
        all.jobs = line.jobs;
        for (const std::string& name : line.printerNames) {
            all.printers.push_back(Utf8ToWide(name));
        }
        all.family = line.family;
        all.choice.version = line.catalogVersion;
        all.choice.allowOlder = line.request.allowOlder;
        all.choice.allowReinstall = line.request.allowReinstall;
        RunPrinters printers;
        if (!printers.SetUp(*os, simulate ? &simulation : nullptr, recorded ? &*recorded : nullptr,
                            line)) {
            return kExitUsage;
        }
        // A stop from outside ends a command as it ends the hand-off flow, and
        // so does the command's own end.
        platform::portable::StopCoordinator stops(
            platform::portable::StopCoordinator::ProcessEnding(
                [&os] { os->ReleaseDevicesForStop(); }));
        stopRequests->Watch([&stops](int exitCode) { stops.Stop(exitCode); });
        ConsoleTerminal terminal(stdin, stdout, stderr);
        platform::Services services;
        services.files = &os->Files();
        services.system = &os->System();
        services.systemLog = &os->SystemLog();
        services.printers = &printers.Directory();
        services.clock = &printers.Clock();
        services.stopControl = &stops;
        // From here on a command may have changed something (update --all
        // has printers on several threads): running out of memory must not
        // end the process as a failed start would, skipping what a stop
        // does. update --all ends its threads' failures itself, as a stop
        // ends them; what reaches this far is said, and the printers are
        // given back on the way out.
        std::set_new_handler(nullptr);
        int exitCode = RunSayingWhatEndsIt([&] {
            if (line.command == Command::kList)
                return ListPrinters(services, terminal, line.listJson);
            if (line.command == Command::kHistory)
                return ShowHistory(services, terminal, line.historyJson);
            if (line.command == Command::kCheck)
                return CheckMachineCommand(services, terminal, line.checkJson);
            if (line.command == Command::kUpdates)
                return ShowUpdates(services, terminal, updates);
            if (line.command == Command::kCatalogAdd) {
                CatalogAddRequest adding;
                adding.folder = Utf8ToWide(line.publishFolder);
                adding.file = Utf8ToWide(line.publishFile);
                adding.version = line.publishVersion;
                adding.notes = line.publishNotes;
                return AddToCatalog(services, terminal, adding);
            }
            if (line.command == Command::kCatalogVerify) {
                CatalogVerifyRequest verifying;
                verifying.folder = Utf8ToWide(line.publishFolder);
                verifying.keyFile = Utf8ToWide(line.verifyKey);
                verifying.json = line.verifyJson;
                return VerifyCatalog(services, terminal, verifying);
            }
            if (line.all) return UpdateAllPrinters(services, terminal, all);
            return UpdatePrinter(services, terminal, request);
        });
        exitCode = printers.Finish(exitCode);
        const int outputError = terminal.OutputError();
        // A reader that stopped reading (`history --json | head`) took what
        // it wanted: as for the field's filters, that is no failure and
        // nothing to say.
        const bool readerLeft = outputError == EPIPE;
        if (const int error = outputError; error != 0 && !readerLeft) {
            // What a script reads is the output: a list or a document that
            // did not get out whole is a failure. The text of an update is
            // commentary; its exit code stays the update's outcome.
            std::cerr << "tessivon-updater: cannot write to standard output: "
                      << std::strerror(error) << "\n";
            const bool documentLost =
                (line.command != Command::kUpdate && line.command != Command::kCatalogAdd) ||
                request.json;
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
    services.systemLog = &os->SystemLog();
    services.messageBoxes = &frontEnd->MessageBoxes();
    services.dialogs = &frontEnd->Dialogs();
    services.waitObserver = &frontEnd->WaitObserver();

    RunPrinters printers;
    if (!printers.SetUp(*os, simulate ? &simulation : nullptr, recorded ? &*recorded : nullptr,
                        line)) {
        return kExitUsage;
    }
    services.printers = &printers.Directory();
    services.clock = &frontEnd->AdaptClock(printers.Clock());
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
        services.clock = &printers.Clock();
        PrintersWindowOptions options;
        options.catalogFolder = Utf8ToWide(line.catalogFolder);
        const int exitCode = RunSayingWhatEndsIt([&] {
            PrintersWindow window(services, options, [&services] { ShowIntroduction(services); });
            windows->Run(window);
            return 0;
        });
        platform::EndProgram(&stops, *services.system, exitCode);
    }

    // From here on the hand-off is consumed: the usual allocation failure.
    std::set_new_handler(nullptr);
    UpdateSession session(services);
    session.SetErrorSink([](const std::string& line) { std::fputs(line.c_str(), stderr); });
    session.SetLanguageListener([&frontEnd](const TranslationTable& texts, const WString& name) {
        frontEnd->UseLanguage(texts, name);
    });
    const int exitCode = RunSayingWhatEndsIt([&session] {
        session.Run();
        return 0;
    });
    // The program ends the way its early exits do: the back end lets go of
    // the printer before the process goes (or, once a stop has begun, the
    // stop ends it).
    platform::EndProgram(&stops, *services.system, printers.Finish(exitCode));
}
