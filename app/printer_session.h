// One printer as every front door talks to it: the link opened, the version
// asked once and read the one way every door compares it, the family taken
// from it, the conditions an offer must meet, and the sentences for a
// printer that did not answer or was interrupted. The dialog, `update`,
// `update --all`, `updates`, `list` and the printers window keep only what
// they show; one printer and one firmware give the same decision and the
// same words at each of them.
//
// A session belongs to one thread; sessions of different printers may run
// on several threads at once. Open and Version block on the printer (a
// silent one for at most the bound given).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "link/printer_link.h"
#include "platform/platform.h"
#include "protocol/message_protocol.h"
#include "update/history.h"
#include "update/update_attempt.h"

// A version as every door shows and compares it: upper-cased, as the
// dialog has always shown it ("e1.05" is "E1.05").
std::string NormalisedVersion(const std::string& reported);

// The sentence for a printer that gave no version (silent: it said nothing
// within the session's bound).
std::string NoVersionReason(bool silent);

// What an offer must meet beyond coming for the printer's family.
struct OfferRules {
    bool sameFamily = true;  // the offer is for the printer's family (false: nothing to compare)
    bool allowOlder = true;  // an offer older than the printer's version may go
    bool allowReinstall = true;  // the printer's own version may go again
    bool mustBeNewer = false;    // only an offer newer than the printer's (a catalog's plan)
};

// The conditions of an update of a printer that reported `printerVersion`
// (normalised; nothing when it reported none) to `offer`, in the order they
// are checked: a version reported, the same family (the first letter), and
// what `rules` ask. What they refer to must outlive the attempt.
std::vector<Precondition> StandardPreconditions(const std::optional<std::string>& printerVersion,
                                                const std::string& offer, OfferRules rules);

// Where an interrupted attempt left the printer, for a person.
std::string InterruptionText(const HistoryEntry& recorded);

// The administrator's configuration folder, empty when there is none.
WString ConfigurationFolder(platform::ISystem& system);

class PrinterSession {
public:
    // Waits for a silent printer at most `silenceBoundMs` (0: the protocol's
    // own waits, as the dialog has them).
    PrinterSession(const platform::Services& services, platform::IPrinterDirectory& printers,
                   std::uint64_t silenceBoundMs);
    PrinterSession(const PrinterSession&) = delete;
    PrinterSession& operator=(const PrinterSession&) = delete;

    platform::Status Open(const platform::AttachedPrinter& printer);
    // Asks the version once (later calls give the same answer) and takes the
    // family from it: the normalised version, or why none came.
    const tessivon::Result<std::string>& Version();
    // The version, nothing when none came.
    std::optional<std::string> ReportedVersion() {
        const tessivon::Result<std::string>& version = Version();
        return version ? std::optional<std::string>(version.Value()) : std::nullopt;
    }
    // It said nothing within the bound.
    bool Silent() const { return m_link.StoppedAtSilenceBound(); }
    MessageProtocol& Protocol() { return m_protocol; }
    void Close() { m_link.Close(); }

private:
    PrinterLink m_link;
    MessageProtocol m_protocol;
    std::optional<tessivon::Result<std::string>> m_version;
};
