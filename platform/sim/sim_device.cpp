/*
 * Makes up a device's path, tells the bus when the device comes or goes, and supplies the pipe
 * behaviour of a plain device, which takes no data and returns none.
 */
#include "platform/sim/sim_device.h"

#include <cstdio>
#include <utility>

#include "platform/sim/sim_bus.h"

namespace platform::sim {

namespace {

// Pads with zeros, in lower case: 0x31 gives "0031".
WString Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return WString(text, text + 4);
}

}  // namespace

SimDevice::SimDevice(DeviceConfig config) : m_config(std::move(config)) {}

void SimDevice::Unplug() {
    // The state changes before the bus is told, so a watch that asks Present() sees the new one.
    m_present = false;
    if (m_bus != nullptr) m_bus->Changed(*this);
}

void SimDevice::Plug() {
    m_present = true;
    if (m_bus != nullptr) m_bus->Changed(*this);
}

SimDevice::~SimDevice() = default;

WString SimDevice::Path() const {
    if (!m_config.pathOverride.empty()) {
        return m_config.pathOverride;
    }
    return u"\\\\?\\usb#vid_" + Hex4(m_config.vendorId) + u"&pid_" + Hex4(m_config.productId) +
           u"#" + m_config.serial + u"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

bool SimDevice::PipeWrite(const std::uint8_t*, std::uint32_t, std::uint32_t,
                          std::uint32_t& accepted) {
    accepted = 0;
    return false;
}

std::uint32_t SimDevice::PipeRead(std::uint8_t*, std::uint32_t) { return 0; }

}  // namespace platform::sim
