/*
 * Prints the attached printers and the recorded updates, each as text or as JSON. ListPrinters
 * asks the printers side by side and prints once, after the last has been dealt with, while
 * ShowHistory prints entry by entry as the history is read. A failed read ends in
 * RefuseUnreadableHistory, which writes to standard error, so its message stays out of the
 * document on standard output.
 */
#include "app/printer_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_documents.h"
#include "app/printer_lookup.h"
#include "app/terminal_rendering.h"
#include "common/terminal_text.h"
#include "common/worker_pool.h"
#include "update/history.h"

int ListPrinters(const platform::Services& services, ITerminal& terminal, bool json) {
    const std::vector<platform::ListedPrinter> listed = services.printers->ListAll();
    // Sized before the workers start, so that no element moves while threads write to it and the
    // reports keep the order of the listing.
    std::vector<PrinterReport> printers(listed.size());
    // Each call fills only its own printer's report.
    tessivon::RunSideBySide(listed.size(), kPrintersAskedAtOnce, [&](std::size_t i) {
        PrinterReport& report = printers[i];
        report.serial = WideToUtf8(listed[i].printer.serial);
        report.name = WideToUtf8(listed[i].printer.installedName);
        report.hasName = !listed[i].printer.installedName.empty();
        report.productId = WideToUtf8(listed[i].printer.productId);
        report.openable = listed[i].openable.Ok();
        report.state = OpenState(listed[i].openable);
        // A printer that did not open is not asked and its version stays empty; the command still
        // returns 0.
        if (report.openable) report.version = ReadPrinterVersion(services, listed[i].printer);
    });
    terminal.Out(json ? PrinterListDocument(printers) : PrinterTableText(printers));
    return kExitUpdated;
}

namespace {

// A history this user may not read is not an empty one: saying "none
// recorded" would hide every update made on this machine.
int RefuseUnreadableHistory(const platform::Services& services, ITerminal& terminal,
                            const tessivon::Status& read) {
    std::string message =
        "tessivon-updater: the update history cannot be read: " + read.GetError().Message() + ".";
    // Rights help only where rights were missing.
    if (read.Is(platform::ErrorKind::kDenied)) {
        message += " " + WideToUtf8(services.files->WriteRightsFix());
    }
    terminal.Err(EscapeForTerminal(message) + "\n");
    return kExitFailed;
}

}  // namespace

int ShowHistory(const platform::Services& services, ITerminal& terminal, bool json) {
    // Each entry is told as it is read: the history may be of any size.
    HistoryFile history(*services.files, *services.system);
    if (json) {
        HistoryDocument document;
        bool opened = false;
        const tessivon::Status read =
            history.ForEach([&terminal, &document, &opened](const HistoryEntry& entry) {
                // The opening waits for the first entry, so a history refused at once leaves
                // standard output empty instead of holding the start of a document.
                if (!opened) terminal.Out(document.Opening());
                opened = true;
                if (std::optional<std::string> piece = document.Entry(entry)) terminal.Out(*piece);
            });
        // kGone is not a failure here: with no entry read, the document is its opening and closing
        // alone and the exit code is 0.
        if (!read && !read.Is(platform::ErrorKind::kGone)) {
            return RefuseUnreadableHistory(services, terminal, read);
        }
        if (!opened) terminal.Out(document.Opening());
        terminal.Out(document.Closing());
        return kExitUpdated;
    }
    std::uint64_t shown = 0;
    const tessivon::Status read = history.ForEach([&terminal, &shown](const HistoryEntry& entry) {
        terminal.Out(HistoryEntryText(entry));
        ++shown;
    });
    if (!read && !read.Is(platform::ErrorKind::kGone)) {
        return RefuseUnreadableHistory(services, terminal, read);
    }
    if (shown == 0) terminal.Out("No update has been recorded.\n");
    return kExitUpdated;
}
