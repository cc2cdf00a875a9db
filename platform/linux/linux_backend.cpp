// The Linux back end: USB through libusb, installed printers from CUPS,
// files, clock and text from the portable pieces, and the common data
// folder /var/lib.
#include <cstdlib>

#include "platform/linux/cups_registry.h"
#include "platform/linux/libusb_bus.h"
#include "platform/os_backend.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_file_system.h"
#include "platform/portable/std_system.h"

namespace platform {

namespace {

// Ending the program must not leave the printer's interface claimed or its
// kernel driver unbound, so the bus lets go of everything first.
class LinuxSystem : public portable::StdSystem {
public:
    explicit LinuxSystem(linux_usb::LibusbBus& bus) : StdSystem(u"/var/lib"), m_bus(bus) {}

    [[noreturn]] void EndProgram(int exitCode) override {
        m_bus.ReleaseAll();
        StdSystem::EndProgram(exitCode);
    }

private:
    linux_usb::LibusbBus& m_bus;
};

class LinuxBackend : public IOsBackend {
public:
    LinuxBackend()
        : m_registry([this] { return m_bus.PresentDevices(); }, linux_usb::ListCupsQueues),
          m_files(true),
          m_system(m_bus) {}

    IDeviceSetup& DeviceSetup() override { return m_bus; }
    IDeviceIo& DeviceIo() override { return m_bus; }
    IRegistry& Registry() override { return m_registry; }
    IFileSystem& Files() override { return m_files; }
    ISystem& System() override { return m_system; }
    IClock& Clock() override { return m_clock; }
    void ReleaseDevicesForStop() override { m_bus.ReleaseForStop(); }

private:
    linux_usb::LibusbBus m_bus;
    linux_usb::CupsRegistry m_registry;
    portable::StdFileSystem m_files;
    LinuxSystem m_system;
    portable::RealClock m_clock;
};

}  // namespace

std::unique_ptr<IOsBackend> CreateOsBackend() { return std::make_unique<LinuxBackend>(); }

}  // namespace platform
