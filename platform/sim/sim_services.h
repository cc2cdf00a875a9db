// The set of services of a run on the simulated printer: the simulated
// printers' directory, and whatever files, system, clock and user interface
// the run uses (and, when given, whoever watches silent printers).
#pragma once

#include "platform/platform.h"

namespace platform::sim {

inline Services SimulatedServices(IPrinterDirectory& printers, IFileSystem& files, ISystem& system,
                                  IClock& clock, IMessageBoxes& boxes, IDialogFramework& dialogs,
                                  IWaitObserver* waitObserver = nullptr) {
    Services services;
    services.printers = &printers;
    services.files = &files;
    services.system = &system;
    services.clock = &clock;
    services.messageBoxes = &boxes;
    services.dialogs = &dialogs;
    services.waitObserver = waitObserver;
    return services;
}

}  // namespace platform::sim
