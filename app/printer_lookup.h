// The attached printers as the administrator's commands see them: found by
// installed name, asked for their firmware version through a link of their
// own, and what each command reports of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "platform/platform.h"

// One attached printer as `list` reports it; texts as the printer and the
// system gave them (each rendering escapes them its own way).
struct PrinterReport {
    std::string serial;
    std::string name;  // the installed name; empty without one
    bool hasName = false;
    std::string productId;
    bool openable = false;
    std::string state;  // OpenState of the printer
    std::optional<std::string> version;
};

// Whether a printer opens, in the commands' words ("ready", "busy", ...).
std::string OpenState(const platform::Status& status);

// Why a printer does not open, said once and with what to do, for a
// message that already says it cannot be opened; a refused right comes with
// the fix that `printers`, the back end that refused it, names.
std::string OpenFailureReason(const platform::Status& status,
                              const platform::IPrinterDirectory& printers);

// The same as a reason code (update/reason_codes.h).
const char* OpenFailureCode(const platform::Status& status);

// The printer that `--printer` names among `attached`: the first installed
// under that name, else the first of that USB serial (a printer without a
// queue has only its serial); nullptr when none is.
const platform::ListedPrinter* ChoosePrinter(const std::vector<platform::ListedPrinter>& attached,
                                             const WString& nameOrSerial);

// How long the commands wait for a printer that says nothing before they
// report it as silent (the dialog keeps the protocol's own, far longer
// waits): a station's printers are asked side by side, and a script or a
// person waits for the slowest.
inline constexpr std::uint64_t kSilentPrinterBoundMs = 10000;

// How many printers the commands ask at once: a station has a few, and a
// thread each costs little; more would be threads for nothing.
inline constexpr std::size_t kPrintersAskedAtOnce = 16;

// What a printer said when asked its version.
struct VersionAnswer {
    std::optional<std::string> version;  // nothing when it did not open or answer
    bool silent = false;                 // it said nothing for kSilentPrinterBoundMs
};

// The version a printer reports now (normalised) through a fresh link, waiting at most
// about kSilentPrinterBoundMs for a silent one. Safe to call for different
// printers from several threads at once; blocks for the printer's answer.
VersionAnswer AskPrinterVersion(const platform::Services& services,
                                const platform::AttachedPrinter& printer);
std::optional<std::string> ReadPrinterVersion(const platform::Services& services,
                                              const platform::AttachedPrinter& printer);

// After "UPG": how long a verification keeps trying to reach the restarted
// printer, and the pause between two tries (the dialog's Retry wait).
inline constexpr std::uint64_t kVerifyWindowMs = 60000;
inline constexpr std::uint32_t kVerifyRetryWaitMs = 2000;

// The version a restarted printer reports once it is back, for at most
// kVerifyWindowMs; nothing when it did not answer by then. It may come back
// in another place on the bus: it is found again by its installed name, or
// by its serial when it has no installed name.
std::optional<std::string> ReadVersionAfterRestart(const platform::Services& services,
                                                   const platform::AttachedPrinter& printer);
