#include "app/printer_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_documents.h"
#include "app/printer_lookup.h"
#include "app/terminal_rendering.h"
#include "update/history.h"

int ListPrinters(const platform::Services& services, ITerminal& terminal, bool json) {
    std::vector<PrinterReport> printers;
    for (const platform::ListedPrinter& listed : services.printers->ListAll()) {
        PrinterReport report;
        report.serial = WideToUtf8(listed.printer.serial);
        report.name = WideToUtf8(listed.printer.installedName);
        report.hasName = !listed.printer.installedName.empty();
        report.productId = WideToUtf8(listed.printer.productId);
        report.openable = listed.openable.Ok();
        report.state = OpenState(listed.openable);
        if (report.openable) report.version = ReadPrinterVersion(services, listed.printer);
        printers.push_back(std::move(report));
    }
    terminal.Out(json ? PrinterListDocument(printers) : PrinterTableText(printers));
    return kExitUpdated;
}

int ShowHistory(const platform::Services& services, ITerminal& terminal, bool json) {
    // Each entry is told as it is read: the history may be of any size.
    HistoryFile history(*services.files, *services.system);
    if (json) {
        HistoryDocument document;
        terminal.Out(document.Opening());
        history.ForEach([&terminal, &document](const HistoryEntry& entry) {
            if (std::optional<std::string> piece = document.Entry(entry)) terminal.Out(*piece);
        });
        terminal.Out(document.Closing());
        return kExitUpdated;
    }
    std::uint64_t shown = 0;
    history.ForEach([&terminal, &shown](const HistoryEntry& entry) {
        terminal.Out(HistoryEntryText(entry));
        ++shown;
    });
    if (shown == 0) terminal.Out("No update has been recorded.\n");
    return kExitUpdated;
}
