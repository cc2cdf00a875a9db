// The attached printers as the administrator's commands see them: found by
// installed name, asked for their firmware version through a link of their
// own, and what each command reports of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The first attached printer installed as `name`, in the directory's order.
std::optional<platform::ListedPrinter> FindPrinter(platform::IPrinterDirectory& directory,
                                                   const WString& name);

// The version a printer reports now through a fresh link; nothing when it
// does not open or does not answer.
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
