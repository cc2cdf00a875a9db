/*
 * Builds a simulated machine from a configuration, or adds one printer to the bus and, given a
 * queue name, registers its queue.
 */
#include "platform/sim/sim_machine.h"

#include <utility>

namespace platform::sim {

SimMachine::SimMachine(double timeScale) : clock(timeScale) {}

std::unique_ptr<SimMachine> SimMachine::Build(const SimulationConfig& simulation,
                                              std::string& error) {
    auto machine = std::make_unique<SimMachine>(simulation.timeScale);
    // Whatever a failed call has already added goes away with the machine, so callers get a
    // complete one or null.
    if (!ApplySimulation(simulation, machine->bus, machine->registry, error)) return nullptr;
    return machine;
}

SimPrinter& SimMachine::AddPrinter(PrinterConfig config, const WString& queueName) {
    SimPrinter& printer = bus.AddPrinter(std::move(config));
    if (!queueName.empty()) AddInstalledPrinter(registry, printer, queueName);
    return printer;
}

}  // namespace platform::sim
