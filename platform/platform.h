// The set of platform services the program's logic runs on.
//
// The logic never calls the OS: it asks platform::Current() for a service.
// main() (or a test fixture) installs one set before start-up; back ends are
// chosen by the build and by the command line (the simulated platform).
#pragma once

#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/stop_control.h"
#include "platform/system.h"
#include "platform/wait_observer.h"
#include "platform/windows/device_io.h"
#include "platform/windows/device_setup.h"
#include "platform/windows/registry.h"

namespace platform {

struct Services {
    windows::IDeviceSetup* deviceSetup = nullptr;
    windows::IDeviceIo* deviceIo = nullptr;
    windows::IRegistry* registry = nullptr;
    IFileSystem* files = nullptr;
    ISystem* system = nullptr;
    IClock* clock = nullptr;
    IMessageBoxes* messageBoxes = nullptr;
    IDialogFramework* dialogs = nullptr;
    // Optional: nobody is told of silent printers when it is not set.
    IWaitObserver* waitObserver = nullptr;
    // Optional: null where nothing stops the program from outside.
    IStopControl* stopControl = nullptr;
};

// The installed services. Every member but waitObserver and stopControl must
// be set before the logic runs.
Services& Current();

// Installs `services` and returns the ones installed before.
Services Install(const Services& services);

// Installs a set for the lifetime of the object and restores the previous
// set afterwards (tests).
class ScopedServices {
public:
    explicit ScopedServices(const Services& services) : m_previous(Install(services)) {}
    ~ScopedServices() { Install(m_previous); }
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

private:
    Services m_previous;
};

}  // namespace platform
