// `update --all`: every attached printer the firmware catalog has a newer
// firmware for, several at once (one link and one update attempt per
// printer, each attempt the same as `update`'s: its checks, signature, byte
// sum, transfer, "UPG" and history line), and with the catalog's size and
// SHA-256 of the file checked over the pass that sums it. One printer's
// failure neither stops nor harms the others. A printer is never given an
// older firmware or the one it runs: only printers behind the catalog are
// in the plan.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "app/printer_commands.h"
#include "app/updates_command.h"
#include "common/wide_text.h"
#include "platform/platform.h"

// Printers updated at once when --jobs does not say: each waits on its
// printer far more than it computes, and a station seldom has more attached;
// each thread reserves a stack, so one per printer could exhaust a limited
// address space on a large fleet.
inline constexpr std::size_t kDefaultUpdateJobs = 8;

struct UpdateAllRequest {
    WString catalogFolder;  // empty: the configuration's `catalog`
    bool yes = false;       // no question for the plan
    bool quiet = false;     // no progress and no line per printer; errors are still said
    bool json = false;      // one document on standard output
    bool verify = false;    // each updated printer's version read again after its restart
    std::size_t jobs = 0;   // printers updated at once at most; 0: kDefaultUpdateJobs
    // Only these printers, each by installed name or else USB serial (see
    // ChoosePrinter); empty: every attached one.
    std::vector<WString> printers;
    // Only printers of this family (a version's first letter); a printer
    // whose version is not known stays in, to be reported.
    std::optional<char> family;
    // The catalog's entry each printer of its family gets, and what may go
    // back or be sent again; by default the newest, to printers behind it.
    CatalogChoice choice;
};

// Exit 0 when every printer was updated, is up to date or has no firmware
// of its family in the catalog; 1 when any failed, could not be asked, or
// the plan was declined; 2 when no catalog is named, or when the plan would
// need a question and standard input is not a terminal (pass --yes); 3 when
// no printer is attached or a printer named in `printers` is not. A stop
// from outside says and records where each printer stands, prints the
// document, and ends the process with 128 + the signal's number. Where the
// system gives fewer threads than asked for, the printers go to those it
// gave; a failure that breaks the run off (memory exhausted) is said,
// recorded and documented the way a stop is, exit 1.
int UpdateAllPrinters(const platform::Services& services, ITerminal& terminal,
                      const UpdateAllRequest& request);
