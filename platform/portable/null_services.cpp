/*
 * Serves a system without USB printers: the survey and listing come back empty and opening fails,
 * while files, system and clock are the portable ones. The back end owns its services by value, so
 * the references its accessors return last only as long as it does.
 */
#include "platform/portable/null_backend.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_file_system.h"
#include "platform/portable/std_system.h"

namespace platform {

namespace {

// No printer is ever attached.
class NoPrinters : public IPrinterDirectory {
public:
    // Holds trivially: the listing is empty, so no other vendor's device can appear in it.
    bool TellsVendorsApart() override { return true; }
    PrinterSurvey Survey() override { return PrinterSurvey(); }
    std::vector<ListedPrinter> ListAll() override { return {}; }
    std::unique_ptr<IPrinterPort> Open(const AttachedPrinter&, Status& status) override {
        status = Error(ErrorKind::kGone, "this system offers no USB printers");
        return nullptr;
    }
};

class NullBackend : public IOsBackend {
public:
    // True turns backslashes into slashes, so "a\b" opens "a/b".
    NullBackend() : m_files(true) {}
    IPrinterDirectory& Printers() override { return m_printers; }
    IFileSystem& Files() override { return m_files; }
    ISystem& System() override { return m_system; }
    IClock& Clock() override { return m_clock; }
    ISystemLog& SystemLog() override { return m_log; }

private:
    NoSystemLog m_log;
    NoPrinters m_printers;
    portable::StdFileSystem m_files;
    portable::StdSystem m_system;
    portable::RealClock m_clock;
};

}  // namespace

std::unique_ptr<IOsBackend> portable::CreateNullBackend() {
    return std::make_unique<NullBackend>();
}

}  // namespace platform
