// The --simulate configuration: which devices the simulated bus carries.
//
// JSON: {"time_scale": 0, "devices": [{"vendor": "5e2a", "product": "0031",
//   "serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05",
//   "upgrade_version": "E2.10", "capture": "wire.bin", "fault": "none"},
//   {"vendor": "046d", "product": "c52b", "serial": "X1"}]}
// A device is a printer when it has any of version, upgrade_version, fault or
// capture, or its vendor is 5e2a. `queue` installs a printer queue for it in
// the registry; `capture` is a file (relative to the current directory) that receives every
// byte the printer takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_bus.h"
#include "platform/sim/sim_registry.h"

namespace platform::sim {

struct SimulatedDevice {
    bool printer = false;
    std::uint16_t vendorId = kPrinterVendorId;
    std::uint16_t productId = 0x0031;
    WString serial;
    std::optional<WString> queue;
    std::string version = "E1.05";
    // What the printer reports after "UPG"; none: its version stays.
    std::optional<std::string> upgradeVersion;
    std::string capture;  // UTF-8 path; empty: none
    PrinterFault fault = PrinterFault::kNone;
};

struct SimulationConfig {
    double timeScale = 1.0;  // 0 takes no real time, 1 real time
    std::vector<SimulatedDevice> devices;
};

// Bounds of a simulation file: whatever it holds, reading and parsing it
// takes little time and memory.
inline constexpr std::size_t kMaxSimulationBytes = 1024 * 1024;
inline constexpr int kMaxSimulationDepth = 64;  // nested arrays and objects

// Refuses a text over kMaxSimulationBytes or nested deeper than
// kMaxSimulationDepth (before parsing it), unknown keys, wrong types, bad
// hex ids, unknown faults, serials that would break the device path and
// duplicate devices, with a message naming the problem and the device
// ("devices[1].fault: ...").
bool ParseSimulation(std::string_view jsonText, SimulationConfig& config, std::string& error);

// One printer "Card Printer 1", serial SIM0001, version E1.05, real time.
SimulationConfig DefaultSimulation();

// Builds the devices into `bus` and their queues into `registry`. False
// (with a message) when a capture file cannot be created.
bool ApplySimulation(const SimulationConfig& config, SimBus& bus, SimRegistry& registry,
                     std::string& error);

}  // namespace platform::sim
