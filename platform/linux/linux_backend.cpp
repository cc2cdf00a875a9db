// The Linux back end: printers through libusb, named by their CUPS queues,
// files, clock and text from the portable pieces, and the common data
// folder /var/lib.
#include <cstdlib>

#include "platform/linux/usb_printer_directory.h"
#include "platform/os_backend.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_file_system.h"
#include "platform/portable/std_system.h"

namespace platform {

namespace {

// Ending the program must not leave the printer's interface claimed or its
// kernel driver unbound, so the printers are let go of first.
class LinuxSystem : public portable::StdSystem {
public:
    explicit LinuxSystem(linux_usb::UsbPrinterDirectory& printers)
        : StdSystem(u"/var/lib"), m_printers(printers) {}

    [[noreturn]] void EndProgram(int exitCode) override {
        m_printers.ReleaseAll();
        StdSystem::EndProgram(exitCode);
    }

private:
    linux_usb::UsbPrinterDirectory& m_printers;
};

class LinuxBackend : public IOsBackend {
public:
    LinuxBackend() : m_files(true), m_system(m_printers) {}

    IPrinterDirectory& Printers() override { return m_printers; }
    IFileSystem& Files() override { return m_files; }
    ISystem& System() override { return m_system; }
    IClock& Clock() override { return m_clock; }
    void ReleaseDevicesForStop() override { m_printers.ReleaseForStop(); }

private:
    linux_usb::UsbPrinterDirectory m_printers;
    portable::StdFileSystem m_files;
    LinuxSystem m_system;
    portable::RealClock m_clock;
};

}  // namespace

std::unique_ptr<IOsBackend> CreateOsBackend() { return std::make_unique<LinuxBackend>(); }

}  // namespace platform
