// The whole simulated platform for one fuzz execution, over the in-memory
// file system, with an update session of its own. Built fresh for each
// input so that nothing one input did (a printer's received bytes, recorded
// waits, a hand-off read) carries into the next.
#pragma once

#include <string>

#include "app/update_session.h"
#include "fuzz/support/memory_files.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_ui.h"

namespace fuzzing {

// The data folder and the current directory as the program spells them.
inline const platform::WString kAppData = u"C:\\ProgramData";
inline const platform::WString kDataFolder = u"C:\\ProgramData\\Tessivon Updater\\";
inline const platform::WString kHandOffPath = kDataFolder + u"printer.txt";
inline const platform::WString kResultPath = kDataFolder + u"FWoutput.txt";

// The printer every world has: installed as "Card Printer 1".
inline const std::string kQueueName = "Card Printer 1";

platform::WString Widen(const std::string& latin1);

class SimWorld {
public:
    SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    // A printer of the vendor with its installed queue.
    platform::sim::SimPrinter& AddPrinter(platform::sim::PrinterConfig config = {});

    // What the calling program does and the session's start-up: a hand-off
    // naming the installed queue, read, then the link to that printer opened
    // and its family detected. False when the session ended the program.
    bool ConnectToQueue();

    // Virtual time is bounded for every input: a wait that never ends would
    // show here. Aborts past `limitMs`.
    void CheckTimeBound(std::uint64_t limitMs) const;

    platform::sim::SimMachine machine;
    MemoryFileSystem files;
    platform::sim::SimSystem system;
    platform::sim::ScriptedMessageBoxes boxes;
    platform::sim::ScriptedDialogs dialogs{boxes};
    // Declared last: it goes first, closing its link while the bus that
    // holds the printer still exists.
    UpdateSession session;
};

// Stops the fuzzer with a readable reason: the input broke a promise.
[[noreturn]] void Broken(const char* promise);

}  // namespace fuzzing
