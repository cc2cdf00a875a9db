// A whole update on the simulated platform with no time passing: start-up,
// the dialog, "Update" (sum, transfer, checksum, "UPG"), the result file.
// The printer keeps no received bytes, as under --simulate.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "app/update_session.h"
#include "bench/bench_support.h"
#include "platform/dialog_description.h"
#include "platform/platform.h"
#include "platform/portable/std_file_system.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_services.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_ui.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, closed at the end of the statement, so the text is handed to the file
// before anything reads it.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// TESSIVON_BENCH_UPDATE_FILE: the firmware to send (default: 16 MiB made once).
void BM_SimulatedUpdate(benchmark::State& state) {
    // Made absolute because a relative link target would be resolved from the link's own folder,
    // and the current directory changes below.
    const fs::path firmware =
        fs::absolute(bench_support::FirmwareFile("TESSIVON_BENCH_UPDATE_FILE", 16ull << 20));
    std::random_device random;
    // The random suffix keeps runs at the same time out of each other's folders.
    const fs::path root =
        fs::temp_directory_path() / ("tessivon-bench-update-" + std::to_string(random()));
    const fs::path data = root / "appdata" / "Tessivon Updater";
    fs::create_directories(data);
    fs::create_directories(root / "work");
    // A link spares copying the firmware for each run.
    fs::create_symlink(firmware, root / "work" / "fw.bin");
    WriteText(root / "work" / "Updatefile.txt", "E2.10\r\nfw.bin\r\n");
    const fs::path previousDirectory = fs::current_path();
    fs::current_path(root / "work");

    platform::portable::StdFileSystem files(true);
    platform::sim::SimSystem system;
    system.commonAppData = (root / "appdata").u16string();
    system.currentDirectory = (root / "work").u16string();

    bool updated = true;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Machine, dialogs and printer are new for each pass, so no state carries over, and
        // building them is kept out of the timing.
        platform::sim::SimMachine machine;
        platform::sim::ScriptedMessageBoxes boxes;
        platform::sim::ScriptedDialogs dialogs(boxes);
        platform::sim::PrinterConfig config;
        config.keepReceived = false;
        platform::sim::SimPrinter& printer = machine.AddPrinter(config, u"Card Printer 1");
        const platform::Services services = platform::sim::SimulatedServices(
            machine.printers, files, system, machine.clock, boxes, dialogs);
        auto session = std::make_unique<UpdateSession>(services);
        // Written anew before each pass, so each session starts from the same settings whatever
        // the last one left there.
        WriteText(data / "printer.txt", "*Card Printer 1\r\nEnglish\r\n");
        // Queued before Run, which takes its dialog commands from this script.
        dialogs.QueueCommand(platform::control::kUpdate);
        state.ResumeTiming();

        session->Run();

        state.PauseTiming();
        // One pass without the upgrade order keeps this false to the end.
        updated = updated && printer.UpgradeOrdered();
        bytes += printer.FirmwareBytesReceived();
        // Closes the link while the machine that holds the printer still
        // exists.
        session.reset();
        state.ResumeTiming();
    }
    // Left before the folder is removed, since some systems refuse to delete a current directory.
    fs::current_path(previousDirectory);
    // Removes the link but not the firmware it points to.
    fs::remove_all(root);
    if (!updated) state.SkipWithError("the simulated update did not go through");
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SimulatedUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
