// The simulated machine: a virtual clock, the USB bus with its devices, the
// registry of installed printers and the simulator's printer directory over
// them. The program's --simulate, the fuzzers and the tests all build their
// machine here, so that they run on the same one.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/sim/sim_bus.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_directory.h"
#include "platform/sim/sim_printer.h"
#include "platform/sim/sim_registry.h"

namespace platform::sim {

class SimMachine {
public:
    // An empty machine. `timeScale`: 0 takes no real time (tests and
    // fuzzers), 1 real time.
    explicit SimMachine(double timeScale = 0.0);
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    // The machine a simulation describes: its time scale, devices and
    // queues. Null, with the reason in `error`, when it cannot be built (a
    // capture file that cannot be created).
    static std::unique_ptr<SimMachine> Build(const SimulationConfig& simulation,
                                             std::string& error);

    // A printer with an installed queue of that name (none when the name is
    // empty).
    SimPrinter& AddPrinter(PrinterConfig config = {}, const WString& queueName = u"");
    // A device that is not a printer: no pipes.
    SimDevice& AddDevice(DeviceConfig config) { return bus.AddDevice(std::move(config)); }

    // In this order: the bus's printers take their time from the clock, the
    // directory reaches them through the bus.
    VirtualClock clock;
    SimBus bus{clock};
    SimRegistry registry;
    SimPrinterDirectory printers{bus};
};

}  // namespace platform::sim
