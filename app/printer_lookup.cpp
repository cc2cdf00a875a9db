/*
 * Finds attached printers, asks for their version and words what went wrong. Each version question
 * goes through AskPrinterVersion, which opens a link of its own for it; ReadPrinterVersion keeps
 * only the version, and ReadVersionAfterRestart repeats that over fresh listings until the printer
 * answers or the window is over. OpenState, OpenFailureReason and OpenFailureCode sort the same
 * error kinds into a short state, advice for a person and a reason code.
 */
#include "app/printer_lookup.h"

#include <string>
#include <utility>

#include "link/printer_link.h"
#include "protocol/message_protocol.h"
#include "update/reason_codes.h"

std::string OpenState(const platform::Status& status) {
    if (status.Ok()) return "ready";
    switch (status.GetError().Kind()) {
        case platform::ErrorKind::kBusy:
            return "busy";
        case platform::ErrorKind::kDenied:
            return "permission-denied";
        case platform::ErrorKind::kGone:
            return "gone";
        default:
            return "cannot-open";
    }
}

std::string OpenFailureReason(const platform::Status& status,
                              const platform::IPrinterDirectory& printers) {
    if (status.Ok()) return "ready";
    switch (status.GetError().Kind()) {
        case platform::ErrorKind::kBusy:
            return "busy: another program is using it; try again when it is done";
        case platform::ErrorKind::kDenied:
            return "permission denied: this user may not open it. " +
                   WideToUtf8(WString(printers.OpenRightsFix()));
        case platform::ErrorKind::kGone:
            return "gone: it is no longer attached; reconnect it";
        default:
            break;
    }
    // The back end's words, unless they only repeat that it does not open.
    const std::string& words = status.GetError().Message();
    if (words.empty() || words.find("cannot be opened") != std::string::npos) {
        return "the system gave no reason; reconnect the printer and try again";
    }
    return words;
}

const platform::ListedPrinter* ChoosePrinter(const std::vector<platform::ListedPrinter>& attached,
                                             const WString& nameOrSerial) {
    // A printer may have an empty installed name, which an empty request would otherwise match.
    if (nameOrSerial.empty()) return nullptr;
    // All names are tried before any serial: if the first printer has the serial "A1" and the
    // second is installed as "A1", the second is returned. The result points into `attached`, so
    // it is valid only while that list is unchanged.
    for (const platform::ListedPrinter& listed : attached) {
        if (listed.printer.installedName == nameOrSerial) return &listed;
    }
    for (const platform::ListedPrinter& listed : attached) {
        if (listed.printer.serial == nameOrSerial) return &listed;
    }
    return nullptr;
}

VersionAnswer AskPrinterVersion(const platform::Services& services,
                                const platform::AttachedPrinter& printer) {
    VersionAnswer answer;
    PrinterLink link(*services.printers, *services.clock, *services.system, nullptr);
    // A link that did not open leaves both fields unset, so NoVersionReason does not call the
    // printer silent.
    if (!link.Open(printer).Ok()) return answer;
    link.BoundSilence(kSilentPrinterBoundMs);
    MessageProtocol protocol(link, *services.clock, *services.system);
    const tessivon::Result<std::string> asked = protocol.RequestValue(kCmdVersion);
    if (asked) answer.version = asked.Value();
    answer.silent = !answer.version && link.StoppedAtSilenceBound();
    link.Close();
    return answer;
}

std::optional<std::string> ReadPrinterVersion(const platform::Services& services,
                                              const platform::AttachedPrinter& printer) {
    return AskPrinterVersion(services, printer).version;
}

std::string NoVersionReason(const VersionAnswer& answer) {
    if (answer.silent) {
        return "silent: the printer said nothing within " +
               std::to_string(kSilentPrinterBoundMs / 1000) + " s";
    }
    return "the printer did not report its firmware version";
}

std::optional<std::string> ReadVersionAfterRestart(const platform::Services& services,
                                                   const platform::AttachedPrinter& printer) {
    platform::IClock& clock = *services.clock;
    const std::uint64_t startMs = clock.NowMs();
    for (;;) {
        for (const platform::ListedPrinter& listed : services.printers->ListAll()) {
            // The serial decides only when the printer had no installed name; with neither,
            // nothing matches, so two empty serials are not taken for the same printer.
            const bool same =
                printer.installedName.empty()
                    ? !printer.serial.empty() && listed.printer.serial == printer.serial
                    : listed.printer.installedName == printer.installedName;
            if (!same || !listed.openable.Ok()) continue;
            if (std::optional<std::string> version = ReadPrinterVersion(services, listed.printer)) {
                return version;
            }
            // The matching printer opened but gave no version: the rest of this listing is
            // skipped, and the next try lists the printers anew.
            break;
        }
        // Checked after a try, so at least one is made; a printer not yet listed, not openable or
        // not answering costs another pause.
        if (clock.NowMs() - startMs >= kVerifyWindowMs) return std::nullopt;
        clock.Sleep(kVerifyRetryWaitMs);
    }
}

const char* OpenFailureCode(const platform::Status& status) {
    // Needs a failed status: unlike OpenState, this does not test for Ok before reading the error.
    switch (status.GetError().Kind()) {
        case platform::ErrorKind::kBusy:
            return kReasonPrinterBusy;
        case platform::ErrorKind::kDenied:
            return kReasonPermissionDenied;
        case platform::ErrorKind::kGone:
            return kReasonPrinterGone;
        default:
            return kReasonPrinterUnopenable;
    }
}
