// The simulator's printer directory: the simulated bus's printers answered
// directly, without device paths or a registry. The program's --simulate
// runs on it.
#pragma once

#include "platform/printer_directory.h"
#include "platform/sim/sim_bus.h"

namespace platform::sim {

class SimPrinterDirectory : public IPrinterDirectory {
public:
    // The time-out of one read or write on a port.
    static constexpr std::uint32_t kPortTimeoutMs = kTransferTimeoutMs;

    explicit SimPrinterDirectory(SimBus& bus) : m_bus(bus) {}

    bool TellsVendorsApart() override { return true; }
    PrinterSurvey Survey() override;
    std::vector<ListedPrinter> ListAll() override;
    std::unique_ptr<IPrinterPort> Open(const AttachedPrinter& printer, Status& status) override;
    // The bus tells of every device plugged in or unplugged.
    std::unique_ptr<IPrinterWatch> Watch(std::function<void()> changed) override {
        return m_bus.Watch([changed = std::move(changed)](const WString&) { changed(); });
    }

private:
    SimBus& m_bus;
};

}  // namespace platform::sim
