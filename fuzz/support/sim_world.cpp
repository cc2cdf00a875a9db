#include "fuzz/support/sim_world.h"

#include <cstdio>
#include <cstdlib>

#include "platform/sim/sim_services.h"

namespace fuzzing {

platform::WString Widen(const std::string& latin1) {
    platform::WString text;
    text.reserve(latin1.size());
    for (unsigned char c : latin1) text.push_back(c);
    return text;
}

SimWorld::SimWorld()
    : session(platform::sim::SimulatedServices(machine.printers, files, system, machine.clock,
                                               boxes, dialogs)) {
    // The session reads none of these before it runs.
    system.commonAppData = kAppData;
    system.currentDirectory = u"C:\\Work";
    files.PutFolder(kDataFolder);
    dialogs.SetFileSystem(&files);
}

platform::sim::SimPrinter& SimWorld::AddPrinter(platform::sim::PrinterConfig config) {
    return machine.AddPrinter(std::move(config), Widen(kQueueName));
}

bool SimWorld::ConnectToQueue() {
    // The CR before each line's LF is the extra character a line ends with;
    // line 1 has one in front too.
    files.Put(kHandOffPath, "*" + kQueueName + "\r\nEnglish\r\nC:\\App");
    try {
        session.ReadHandOff();
        session.Connect();
    } catch (const platform::sim::ProgramEnded&) {
        return false;
    }
    return true;
}

void SimWorld::CheckTimeBound(std::uint64_t limitMs) const {
    if (machine.clock.NowMs() > limitMs) Broken("virtual time stays bounded");
}

void Broken(const char* promise) {
    std::fprintf(stderr, "promise broken: %s\n", promise);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzzing
