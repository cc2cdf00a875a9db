// The real back end of the OS the program was built for (linux or win32),
// chosen by the build. main() asks it for the machine's services; the
// simulated platform replaces some of them with --simulate. The printers
// are reached only through the directory: how the OS lists and opens them
// stays inside the back end.
//
// Threads: the four services' accessors may be called from any thread; what
// each service promises is in its own header. ConnectConsole belongs to the
// program's thread before it starts others; ReleaseDevicesForStop to the
// stop's own thread, while others may be in any device call.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/printer_directory.h"
#include "platform/system.h"
#include "platform/system_log.h"

namespace platform {

class IOsBackend {
public:
    virtual ~IOsBackend() = default;
    virtual IPrinterDirectory& Printers() = 0;
    virtual IFileSystem& Files() = 0;
    virtual ISystem& System() = 0;
    virtual IClock& Clock() = 0;
    // The system's own log (the journal, the event log); also what a run
    // against simulated printers logs to.
    virtual ISystemLog& SystemLog() = 0;

    // Makes standard input and output reach a terminal in a program built as
    // a windowed one: attaches to the console of the program that started it
    // or, with `create`, opens one. Streams that already lead somewhere (a
    // console, a file, a pipe) are left as they are. Nothing to do where a
    // program always has its standard streams.
    virtual void ConnectConsole(bool /*create*/) {}

    // Gives the devices back for a stop from outside, from the stopping
    // thread: pending transfers cancelled, handles closed, interfaces
    // released and kernel drivers bound again. Afterwards every device call
    // of another thread blocks for good, so the program cannot use a handle
    // that is gone; the process is about to end.
    virtual void ReleaseDevicesForStop() {}
};

// Defined once per back end; the build links exactly one.
std::unique_ptr<IOsBackend> CreateOsBackend();

}  // namespace platform
