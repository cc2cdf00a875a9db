// The Linux back end: printers through libusb, named by their CUPS queues,
// files, clock and text from the portable pieces, and the common data
// folder /var/lib.
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/linux/journal_log.h"
#include "platform/linux/usb_printer_directory.h"
#include "platform/os_backend.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_file_system.h"
#include "platform/portable/std_system.h"

namespace platform {

namespace {

// libusb starts only when a command first asks for the machine's printers:
// its start (a thread of its own, a look at every bus) is a good part of a
// run's start-up, and a run against the simulated printer or one that ends
// before any printer is asked for needs none of it. A stop from outside may
// come from its own thread at any moment, before or after that start: the
// one that comes first waits for the other, and a directory made after a
// stop is let go of at once, so its ports block as the stop promises.
class LazyPrinters {
public:
    linux_usb::UsbPrinterDirectory& Get() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_directory) {
            m_directory = std::make_unique<linux_usb::UsbPrinterDirectory>();
            if (m_stopped) m_directory->ReleaseForStop();
        }
        return *m_directory;
    }

    void ReleaseForStop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        if (m_directory) m_directory->ReleaseForStop();
    }

    void ReleaseAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_directory) m_directory->ReleaseAll();
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<linux_usb::UsbPrinterDirectory> m_directory;
    bool m_stopped = false;
};

// Ending the program must not leave the printer's interface claimed or its
// kernel driver unbound, so the printers are let go of first.
class LinuxSystem : public portable::StdSystem {
public:
    explicit LinuxSystem(LazyPrinters& printers) : StdSystem(u"/var/lib"), m_printers(printers) {}

    [[noreturn]] void EndProgram(int exitCode) override {
        m_printers.ReleaseAll();
        StdSystem::EndProgram(exitCode);
    }

private:
    LazyPrinters& m_printers;
};

class LinuxBackend : public IOsBackend {
public:
    LinuxBackend() : m_files(true), m_system(m_printers) {}

    IPrinterDirectory& Printers() override { return m_printers.Get(); }
    IFileSystem& Files() override { return m_files; }
    ISystem& System() override { return m_system; }
    IClock& Clock() override { return m_clock; }
    ISystemLog& SystemLog() override { return m_journal; }
    void ReleaseDevicesForStop() override { m_printers.ReleaseForStop(); }

private:
    LazyPrinters m_printers;
    portable::StdFileSystem m_files;
    LinuxSystem m_system;
    portable::RealClock m_clock;
    linux_usb::JournalLog m_journal;
};

}  // namespace

std::unique_ptr<IOsBackend> CreateOsBackend() { return std::make_unique<LinuxBackend>(); }

}  // namespace platform
