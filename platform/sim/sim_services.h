// The set of services of a run on the simulated printer: the simulated bus
// for USB, the simulated registry, and whatever files, system, clock and user
// interface the run uses (and, when given, whoever watches silent printers).
#pragma once

#include "platform/platform.h"
#include "platform/sim/sim_bus.h"
#include "platform/sim/sim_registry.h"

namespace platform::sim {

inline Services SimulatedServices(SimBus& bus, SimRegistry& registry, IFileSystem& files,
                                  ISystem& system, IClock& clock, IMessageBoxes& boxes,
                                  IDialogFramework& dialogs,
                                  IWaitObserver* waitObserver = nullptr) {
    Services services;
    services.deviceSetup = &bus;
    services.deviceIo = &bus;
    services.registry = &registry;
    services.files = &files;
    services.system = &system;
    services.clock = &clock;
    services.messageBoxes = &boxes;
    services.dialogs = &dialogs;
    services.waitObserver = waitObserver;
    return services;
}

}  // namespace platform::sim
