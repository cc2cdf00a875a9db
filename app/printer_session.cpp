/*
 * Asks a printer for its version, decides from it whether an offered firmware may go, and words
 * the refusals. Open clears the remembered version and opens the link; the first Version call
 * after it sends the request through the protocol, sets the protocol's family and stores the
 * answer. That answer, or its absence, feeds StandardPreconditions, which returns checks to be run
 * later rather than a verdict.
 */
#include "app/printer_session.h"

#include "app/printer_lookup.h"
#include "catalog/firmware_version.h"

// Shifts only ASCII a to z, so the result does not depend on the locale and all other bytes pass
// unchanged: "e1.05b" becomes "E1.05B".
std::string NormalisedVersion(const std::string& reported) {
    std::string shown = reported;
    for (char& c : shown) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return shown;
}

std::string NoVersionReason(bool silent) {
    if (silent) {
        // Integer division: a bound of 2500 ms would read as "2 s".
        return "silent: the printer said nothing within " +
               std::to_string(kSilentPrinterBoundMs / 1000) + " s";
    }
    return "the printer did not report its firmware version";
}

// Each condition returns nothing when it is met, otherwise the sentence that refuses the update.
// The lambdas capture their strings by value, so the arguments need not outlive this call.
std::vector<Precondition> StandardPreconditions(const std::optional<std::string>& printerVersion,
                                                const std::string& offer, OfferRules rules) {
    // No version and an empty version become the same empty string, and both fail the first
    // condition.
    const std::string printer = printerVersion.value_or(std::string());
    std::vector<Precondition> conditions;
    // A printer that gave no version does not answer: that, and not the
    // family it then seems to belong to, is what the user must hear.
    conditions.push_back({Requirement::kVersionReported, [printer] {
                              if (!printer.empty()) return std::optional<std::string>();
                              return std::optional<std::string>(NoVersionReason(false));
                          }});
    // The family is the first letter: the printer's as normalised, the
    // offer's as written.
    if (rules.sameFamily)
        conditions.push_back(
            {Requirement::kSameFamily, [printer, offer] {
                 // The emptiness tests must come before the indexing; an empty string on either
                 // side counts as another family. "E1.05" accepts "E1.06" but not "F1.06".
                 if (!offer.empty() && !printer.empty() && printer[0] == offer[0]) {
                     return std::optional<std::string>();
                 }
                 return std::optional<std::string>(
                     "wrong firmware: version " + offer +
                     " is not for this printer's family (it reports " + printer + ")");
             }});
    // Versions that cannot be put in order are neither older, nor the same,
    // nor newer.
    const auto order = [printer, offer]() -> std::optional<int> {
        // Positive means the offer is newer, zero the same, negative older; nothing when either
        // text does not parse.
        const std::optional<FirmwareVersion> now = ParseFirmwareVersion(printer);
        const std::optional<FirmwareVersion> offered = ParseFirmwareVersion(offer);
        if (!now || !offered) return std::nullopt;
        return CompareVersions(*offered, *now);
    };
    if (rules.mustBeNewer) {
        // Asked again on the link the update goes through: a printer updated
        // meanwhile by someone else must not be taken back or given the same.
        conditions.push_back({Requirement::kNewerOffered, [order, offer] {
                                  const std::optional<int> newer = order();
                                  // Versions without an order fail here, whereas the two
                                  // conditions below let them pass.
                                  if (newer && *newer > 0) return std::optional<std::string>();
                                  return std::optional<std::string>(
                                      "the printer no longer runs a version older than " + offer);
                              }});
    }
    if (!rules.allowOlder) {
        conditions.push_back({Requirement::kNotOlder, [order, offer, printer] {
                                  const std::optional<int> older = order();
                                  // An equal version passes, since 0 >= 0; refusing it is left to
                                  // the next condition.
                                  if (!older || *older >= 0) return std::optional<std::string>();
                                  return std::optional<std::string>(
                                      "firmware " + offer + " is older than the printer's " +
                                      printer + "; pass --allow-older to install it anyway");
                              }});
    }
    if (!rules.allowReinstall) {
        conditions.push_back({Requirement::kNotSameVersion, [order, offer, printer] {
                                  const std::optional<int> same = order();
                                  // Only zero refuses, so allowing an older offer does not also
                                  // need allowReinstall.
                                  if (!same || *same != 0) return std::optional<std::string>();
                                  return std::optional<std::string>(
                                      "firmware " + offer + " is the version the printer runs (" +
                                      printer + "); pass --allow-reinstall to install it again");
                              }});
    }
    return conditions;
}

std::string InterruptionText(const HistoryEntry& recorded) {
    // Any outcome other than updated is told as an unchanged printer.
    if (recorded.outcome == kOutcomeUpdated) {
        return "interrupted: the printer took firmware " + recorded.versionOffered +
               " and is restarting; do not switch off or unplug it";
    }
    std::string where = "interrupted: the printer was not changed";
    if (!recorded.versionBefore.empty()) {
        where += "; it still runs firmware " + recorded.versionBefore;
    }
    return where;
}

// A failed lookup also gives an empty string, so callers cannot tell it from a folder that is not
// set.
WString ConfigurationFolder(platform::ISystem& system) {
    return system.ConfigFolder().ValueOr(WString());
}

// The protocol is built on the link, so m_link must stay declared before m_protocol.
PrinterSession::PrinterSession(const platform::Services& services,
                               platform::IPrinterDirectory& printers, std::uint64_t silenceBoundMs)
    : m_link(printers, *services.clock, *services.system, nullptr),
      m_protocol(m_link, *services.clock, *services.system) {
    if (silenceBoundMs != 0) m_link.BoundSilence(silenceBoundMs);
}

// The reset comes first, so even a failed open drops the previous printer's version. It also ends
// the life of any reference Version returned.
platform::Status PrinterSession::Open(const platform::AttachedPrinter& printer) {
    m_version.reset();
    return m_link.Open(printer);
}

const tessivon::Result<std::string>& PrinterSession::Version() {
    // A failure is stored too: later calls repeat it without asking the printer until Open is
    // called again.
    if (!m_version) {
        // One request gives both the family and the version shown.
        tessivon::Result<std::string> asked = m_protocol.RequestValue(kCmdVersion);
        // The family is taken from the answer as sent, before it is upper-cased.
        if (asked) m_protocol.SetFamily(FamilyOfVersion(asked.Value()));
        // Turning an empty answer into an error means a successful result always holds some text.
        if (asked && asked.Value().empty()) {
            asked = tessivon::Error(tessivon::ErrorKind::kRefused, "an empty version");
        }
        m_version = asked ? tessivon::Result<std::string>(NormalisedVersion(asked.Value()))
                          : std::move(asked);
    }
    return *m_version;
}
