#include "fuzz/support/sim_world.h"

#include <cstdio>
#include <cstdlib>

#include "app/hand_off.h"
#include "app/pellaton_app.h"
#include "platform/sim/sim_services.h"

namespace fuzzing {

platform::WString Widen(const std::string& latin1) {
    platform::WString text;
    text.reserve(latin1.size());
    for (unsigned char c : latin1) text.push_back(c);
    return text;
}

SimWorld::SimWorld() {
    system.commonAppData = kAppData;
    system.currentDirectory = u"C:\\Work";
    files.PutFolder(kDataFolder);
    dialogs.SetFileSystem(&files);

    const platform::Services services =
        platform::sim::SimulatedServices(bus, registry, files, system, clock, boxes, dialogs);
    m_previous = platform::Install(services);
    ResetProgramState();
}

SimWorld::~SimWorld() {
    // Closes the link while the bus that holds its handles still exists.
    ResetProgramState();
    // Emptying a string keeps its memory; libFuzzer would take what one input
    // left allocated in the globals for a leak and check every execution.
    for (WString* global :
         {&g_strPrinterName, &g_strLanguageName, &g_strLanguageFile, &g_strBannerPath}) {
        WString().swap(*global);
    }
    platform::Install(m_previous);
}

platform::sim::SimPrinter& SimWorld::AddPrinter(platform::sim::PrinterConfig config) {
    platform::sim::SimPrinter& printer = bus.AddPrinter(std::move(config));
    platform::sim::AddInstalledPrinter(registry, printer, Widen(kQueueName));
    return printer;
}

void SimWorld::CheckTimeBound(std::uint64_t limitMs) const {
    if (clock.NowMs() > limitMs) Broken("virtual time stays bounded");
}

void Broken(const char* promise) {
    std::fprintf(stderr, "promise broken: %s\n", promise);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzzing
