/*
 * Brings one judged printer up to its catalog entry and turns the history line of that attempt
 * into an outcome. The printer is opened and asked for its version, the entry becomes an attempt
 * request with two preconditions, and the attempt runs on that same link. Link, protocol and
 * attempt are locals that refer to one another, so their order of declaration matters.
 */
#include "app/catalog_update.h"

#include <utility>

#include "app/printer_lookup.h"
#include "catalog/firmware_version.h"
#include "link/printer_link.h"
#include "protocol/message_protocol.h"
#include "update/reason_codes.h"

PrinterOutcome OutcomeOfRecord(const HistoryEntry& recorded) {
    PrinterOutcome outcome;
    outcome.outcome = recorded.outcome;
    const bool updated = recorded.outcome == kOutcomeUpdated;
    // A printer that took the firmware but did not report it afterwards
    // (with a verification asked for) failed what was asked.
    const bool notVerified = updated && recorded.reasonCode == kReasonNotVerified;
    // A plain success drops its reason. It is kept for a failure, for an update that was not
    // verified, and for one recorded as interrupted; that last case still counts as a success,
    // with failed left false.
    if (!updated || notVerified || recorded.reasonCode == kReasonInterrupted) {
        outcome.reason = recorded.reason;
    }
    if (!recorded.reasonCode.empty()) outcome.reasonCode = recorded.reasonCode;
    if (!recorded.causeCode.empty()) outcome.causeCode = recorded.causeCode;
    outcome.verifiedVersion = recorded.verifiedVersion;
    outcome.failed = !updated || notVerified;
    return outcome;
}

PrinterOutcome UpdateFromCatalog(const platform::Services& services, const LoadedCatalog& loaded,
                                 const JudgedPrinter& judged, HistoryRecorder& history,
                                 const CatalogUpdateHooks& hooks) {
    PrinterOutcome result;
    const CatalogEntry& entry = *judged.newest;
    platform::IPrinterDirectory& printers =
        hooks.printers != nullptr ? *hooks.printers : *services.printers;
    PrinterLink link(printers, *services.clock, *services.system, nullptr);
    const platform::Status opened = link.Open(judged.listed.printer);
    // Returns before an attempt exists, so this function writes no history line for a printer it
    // could not open.
    if (!opened.Ok()) {
        result.outcome = kActionCannotOpen;
        result.reason = "cannot be opened: " + OpenFailureReason(opened, printers);
        result.reasonCode = OpenFailureCode(opened);
        result.failed = true;
        return result;
    }
    MessageProtocol protocol(link, *services.clock, *services.system);
    // A failed request does not return here. The version stays empty, and the first precondition
    // below turns that into a refusal with its own text.
    const tessivon::Result<std::string> asked = protocol.RequestValue(kCmdVersion);
    const std::optional<std::string> version =
        asked ? std::optional<std::string>(asked.Value()) : std::nullopt;
    if (version) protocol.SetFamily(FamilyOfVersion(*version));
    const std::optional<FirmwareVersion> now =
        version ? ParseFirmwareVersion(*version) : std::nullopt;

    AttemptRequest request;
    request.firmwareFile = CatalogFilePath(loaded, entry);
    // The key ID and the comment are handed on only when the catalog's signature was verified;
    // otherwise both are empty.
    request.expected = ExpectedFile{
        entry.size, entry.sha256, loaded.signatureVerified ? loaded.keyId : std::string(),
        loaded.signatureVerified ? loaded.trustedComment : std::string()};
    request.identity.time = services.system->UtcTimestamp();
    request.identity.printerName = judged.line.name;
    request.identity.serial = judged.line.serial;
    request.identity.versionBefore = version.value_or(std::string());
    request.identity.versionOffered = entry.version.text;
    request.identity.firmwareFile = WideToUtf8(services.files->ShownPath(request.firmwareFile));
    request.startedAtMs = services.clock->NowMs();
    request.configFolder = services.system->ConfigFolder().ValueOr(WString());
    // Both preconditions hold references to locals of this function, so they must not be kept or
    // called after Run has returned.
    request.preconditions.push_back(
        {Requirement::kVersionReported, [&version]() -> std::optional<std::string> {
             if (version && !version->empty()) return std::nullopt;
             return std::string("the printer did not report its firmware version");
         }});
    // Asked again on the link the update goes through: a printer updated
    // meanwhile by someone else must not be taken back or given the same.
    request.preconditions.push_back(
        {Requirement::kNewerOffered, [&now, &entry]() -> std::optional<std::string> {
             // An order above 0 lets the update go on. With 0 (the same version), below 0 (the
             // printer is ahead) or no order at all, the text is returned and the requirement is
             // not met.
             const std::optional<int> order =
                 now ? CompareVersions(entry.version, *now) : std::nullopt;
             if (order && *order > 0) return std::nullopt;
             return "the printer no longer runs a version older than " + entry.version.text;
         }});
    request.recorded = hooks.recorded;
    request.tellStop = hooks.tellStop;
    request.verifyAfterRestart = hooks.verifyAfterRestart;

    // Declared before the try block so that it still exists in the handler when brokeOff is
    // called.
    UpdateAttempt attempt(protocol, *services.files, *services.clock, hooks.stops, history);
    try {
        // Progress and questions are dereferenced without a test, though they are null by default:
        // the caller has to set both. The stop control may be null.
        const AttemptResult ended =
            attempt.Run(std::move(request), *hooks.progress, *hooks.questions);
        return OutcomeOfRecord(ended.recorded);
    } catch (...) {
        if (hooks.brokeOff) hooks.brokeOff();
        throw;
    }
}
