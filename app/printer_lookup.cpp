#include "app/printer_lookup.h"

#include <utility>

#include "link/printer_link.h"
#include "protocol/message_protocol.h"

std::string OpenState(const platform::Status& status) {
    if (status.Ok()) return "ready";
    switch (status.GetError().Kind()) {
        case platform::ErrorKind::kBusy:
            return "busy";
        case platform::ErrorKind::kDenied:
            return "permission denied";
        case platform::ErrorKind::kGone:
            return "gone";
        default:
            return "cannot be opened";
    }
}

std::optional<platform::ListedPrinter> FindPrinter(platform::IPrinterDirectory& directory,
                                                   const WString& name) {
    for (platform::ListedPrinter& listed : directory.ListAll()) {
        if (listed.printer.installedName == name) return std::move(listed);
    }
    return std::nullopt;
}

std::optional<std::string> ReadPrinterVersion(const platform::Services& services,
                                              const platform::AttachedPrinter& printer) {
    PrinterLink link(*services.printers, *services.clock, *services.system, nullptr);
    if (!link.Open(printer).Ok()) return std::nullopt;
    MessageProtocol protocol(link, *services.clock, *services.system);
    std::optional<std::string> version = protocol.RequestValue(kCmdVersion);
    link.Close();
    return version;
}
