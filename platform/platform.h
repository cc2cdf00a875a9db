// The set of platform services the program's logic runs on.
//
// main() (or a test fixture) builds one set and hands it to the update
// session, which passes each service to the part that needs it; nothing
// reaches a service through a global. Back ends are chosen by the build and
// by the command line (the simulated platform).
#pragma once

#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/printer_directory.h"
#include "platform/stop_control.h"
#include "platform/system.h"
#include "platform/system_log.h"
#include "platform/wait_observer.h"

namespace platform {

struct Services {
    IPrinterDirectory* printers = nullptr;
    IFileSystem* files = nullptr;
    ISystem* system = nullptr;
    IClock* clock = nullptr;
    IMessageBoxes* messageBoxes = nullptr;
    IDialogFramework* dialogs = nullptr;
    // Optional: nobody is told of silent printers when it is not set.
    IWaitObserver* waitObserver = nullptr;
    // Optional: null where nothing stops the program from outside.
    IStopControl* stopControl = nullptr;
    // Optional: where each update attempt is logged for administrators
    // (the journal, the event log); nothing is logged when it is not set.
    ISystemLog* systemLog = nullptr;
};

}  // namespace platform
