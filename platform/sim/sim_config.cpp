/*
 * Turns the JSON text of a simulation into a SimulationConfig, and builds such a configuration
 * into a bus and a registry. The text passes a size and a depth check before the parser sees it;
 * each entry of `devices` is then read on top of the defaults of SimulatedDevice, and duplicates
 * are refused once the list is complete. Parsing touches neither bus nor registry: ApplySimulation
 * does that as a separate step, for a parsed and for the default configuration alike. The checks
 * report a failure as false with a message in `error`.
 */
#include "platform/sim/sim_config.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/portable/utf.h"

namespace platform::sim {

namespace {

using nlohmann::json;

constexpr double kMaxTimeScale = 100.0;

// Takes one to four digits of either case and no prefix, so the result fits 16 bits and the cast
// loses nothing. `id` is written only on success. For "5e2a" the result runs through 5, 94, 1506
// and 24106.
bool ParseHexId(const json& value, std::uint16_t& id) {
    if (!value.is_string()) {
        return false;
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 4) {
        return false;
    }
    unsigned result = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        result = result * 16 + digit;
    }
    id = static_cast<std::uint16_t>(result);
    return true;
}

// Serves the error message only: ParseFault decides what is accepted, so a fault added there has
// to be added to this text by hand.
std::string FaultWords() {
    return "none, silent, garbage, wrong-checksum, no-checksum, disconnect, busy, no-read-pipe, "
           "upg-fails";
}

// Overwrites the defaults in `device` key by key and stops at the first bad one, leaving the
// device half filled; the caller drops it then. `where` is the prefix of the messages, such as
// "devices[1]".
bool ParseDevice(const json& item, const std::string& where, SimulatedDevice& device,
                 std::size_t index, std::string& error) {
    if (!item.is_object()) {
        error = where + ": expected an object";
        return false;
    }
    bool printerKey = false;
    // The default serial is set before the keys are read, so that a "serial" key replaces it.
    // Starting from 10001 keeps the leading zeros once the first digit is cut: index 0 gives
    // "10001" and so SIM0001, index 11 gives SIM0012.
    device.serial = u"SIM" + portable::Utf8ToWide(std::to_string(10001 + index).substr(1));
    for (const auto& [key, value] : item.items()) {
        const std::string field = where + "." + key;
        if (key == "vendor" || key == "product") {
            std::uint16_t id = 0;
            if (!ParseHexId(value, id)) {
                error = field + ": expected a string of 1 to 4 hexadecimal digits";
                return false;
            }
            (key == "vendor" ? device.vendorId : device.productId) = id;
            continue;
        }
        // Unknown keys are refused before the type check, so they are named as unknown whatever
        // their value. The last branch below relies on this: only "fault" can reach it.
        if (key != "serial" && key != "queue" && key != "version" && key != "upgrade_version" &&
            key != "capture" && key != "fault") {
            error = where + ": unknown key \"" + key + "\"";
            return false;
        }
        if (!value.is_string()) {
            error = field + ": expected a string";
            return false;
        }
        const std::string& text = value.get_ref<const std::string&>();
        if (key == "serial") {
            // SimDevice::Path puts the serial between two "#" in a path whose parts are set off by
            // backslashes, so either character would shift the parts.
            if (text.empty() || text.find_first_of("#\\") != std::string::npos) {
                error = field + ": must not be empty nor contain \"#\" or \"\\\"";
                return false;
            }
            device.serial = portable::Utf8ToWide(text);
        } else if (key == "queue") {
            if (text.empty() || text.find('\\') != std::string::npos) {
                error = field + ": must not be empty nor contain \"\\\"";
                return false;
            }
            device.queue = portable::Utf8ToWide(text);
        } else if (key == "version") {
            device.version = text;
            printerKey = true;
        } else if (key == "upgrade_version") {
            device.upgradeVersion = text;
            printerKey = true;
        } else if (key == "capture") {
            if (text.empty()) {
                error = field + ": must not be empty";
                return false;
            }
            device.capture = text;
            printerKey = true;
        } else {
            if (!ParseFault(text, device.fault)) {
                error = field + ": unknown fault \"" + text + "\" (known: " + FaultWords() + ")";
                return false;
            }
            printerKey = true;
        }
    }
    // Decided after the loop because the vendor may be read after the other keys. A serial or a
    // queue alone does not make a printer of another vendor's device.
    device.printer = printerKey || device.vendorId == kPrinterVendorId;
    return true;
}

// The deepest nesting of arrays and objects, brackets inside strings not
// counted; stops counting once past `limit`. Malformed text is left to the
// parser: this only keeps it from building a tower of nested values.
int NestingDepth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash covers just the one character after it: in \" the quote does not end the
            // string, while in \\" the second backslash is used up and the quote does.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The depth counts the bracket just opened: "[[1],[2]]" gives 2. With a limit of 64
            // the 65th open bracket sets `deepest` to 65 and ends the scan, which is enough for
            // the caller's comparison.
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket must not take the depth below zero, or later opening
            // brackets would be counted too low.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

// Fills a local result and moves it into `config` only after the last check, so a refused text
// leaves the caller's configuration as it was.
bool ParseSimulation(std::string_view jsonText, SimulationConfig& config, std::string& error) {
    error.clear();
    if (jsonText.size() > kMaxSimulationBytes) {
        error = "larger than 1 MiB";
        return false;
    }
    if (NestingDepth(jsonText, kMaxSimulationDepth) > kMaxSimulationDepth) {
        error = "nested deeper than " + std::to_string(kMaxSimulationDepth) + " levels";
        return false;
    }
    json root;
    try {
        root = json::parse(jsonText.begin(), jsonText.end());
    } catch (const json::exception& e) {
        error = std::string("not valid JSON: ") + e.what();
        return false;
    }
    if (!root.is_object()) {
        error = "the configuration must be a JSON object";
        return false;
    }
    SimulationConfig result;
    for (const auto& [key, value] : root.items()) {
        if (key == "time_scale") {
            if (!value.is_number()) {
                error = "time_scale: expected a number";
                return false;
            }
            const double scale = value.get<double>();
            if (!std::isfinite(scale) || scale < 0 || scale > kMaxTimeScale) {
                error = "time_scale: must be between 0 and 100";
                return false;
            }
            result.timeScale = scale;
        } else if (key == "devices") {
            if (!value.is_array()) {
                error = "devices: expected an array";
                return false;
            }
            // The index goes into the messages and also into the default serial, so the position
            // in the array decides the serial of a device that names none.
            for (std::size_t i = 0; i < value.size(); ++i) {
                SimulatedDevice device;
                if (!ParseDevice(value[i], "devices[" + std::to_string(i) + "]", device, i,
                                 error)) {
                    return false;
                }
                result.devices.push_back(std::move(device));
            }
        } else {
            error = "unknown key \"" + key + "\"";
            return false;
        }
    }
    // Runs after all devices are read, so default serials are compared too: a first device with
    // the serial "SIM0002" clashes with a second one of the same vendor and product that names
    // none. The message is put on the later of the two.
    for (std::size_t i = 0; i < result.devices.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            const SimulatedDevice& a = result.devices[i];
            const SimulatedDevice& b = result.devices[k];
            if (a.vendorId == b.vendorId && a.productId == b.productId && a.serial == b.serial) {
                error = "devices[" + std::to_string(i) +
                        "]: same vendor, product and serial as devices[" + std::to_string(k) + "]";
                return false;
            }
        }
    }
    config = std::move(result);
    return true;
}

// Vendor, product, version and fault are left at the defaults of SimulatedDevice, so changing
// those defaults changes this printer as well.
SimulationConfig DefaultSimulation() {
    SimulationConfig config;
    config.timeScale = 1.0;
    SimulatedDevice printer;
    printer.printer = true;
    printer.serial = u"SIM0001";
    printer.queue = u"Card Printer 1";
    config.devices.push_back(printer);
    return config;
}

// Devices are added in the order of the configuration, and those added before a capture file fails
// are not taken back. `config.timeScale` is not used here, since a VirtualClock gets its scale
// when it is constructed.
bool ApplySimulation(const SimulationConfig& config, SimBus& bus, SimRegistry& registry,
                     std::string& error) {
    error.clear();
    for (std::size_t i = 0; i < config.devices.size(); ++i) {
        const SimulatedDevice& spec = config.devices[i];
        DeviceConfig device;
        device.vendorId = spec.vendorId;
        device.productId = spec.productId;
        device.serial = spec.serial;
        SimDevice* added = nullptr;
        if (spec.printer) {
            PrinterConfig printer;
            printer.device = device;
            printer.version = spec.version;
            printer.versionAfterUpgrade = spec.upgradeVersion;
            printer.fault = spec.fault;
            // The program never looks at what the printer received; a capture
            // file keeps it on disk instead.
            printer.keepReceived = false;
            SimPrinter& simPrinter = bus.AddPrinter(printer);
            if (!spec.capture.empty() && !simPrinter.SetCaptureFile(spec.capture)) {
                error = "devices[" + std::to_string(i) + "].capture: cannot create \"" +
                        spec.capture + "\"";
                return false;
            }
            added = &simPrinter;
        } else {
            added = &bus.AddDevice(device);
        }
        // Applies to both kinds of device, which is why `added` points to the common base class. A
        // printer whose capture file failed does not get this far, so its queue is not installed.
        if (spec.queue) {
            AddInstalledPrinter(registry, *added, *spec.queue);
        }
    }
    return true;
}

}  // namespace platform::sim
