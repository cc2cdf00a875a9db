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
#include "common/wide_text.h"
#include "platform/platform.h"

struct UpdateAllRequest {
    WString catalogFolder;  // empty: the configuration's `catalog`
    bool yes = false;       // no question for the plan
    bool quiet = false;     // no progress and no line per printer; errors are still said
    bool json = false;      // one document on standard output
    bool verify = false;    // each updated printer's version read again after its restart
    std::size_t jobs = 0;   // printers updated at once at most; 0: all of them
    // Only these printers, each by installed name or else USB serial (see
    // ChoosePrinter); empty: every attached one.
    std::vector<WString> printers;
    // Only printers of this family (a version's first letter); a printer
    // whose version is not known stays in, to be reported.
    std::optional<char> family;
};

// Exit 0 when every printer was updated, is up to date or has no firmware
// of its family in the catalog; 1 when any failed, could not be asked, or
// the plan was declined; 2 when no catalog is named, or when the plan would
// need a question and standard input is not a terminal (pass --yes); 3 when
// no printer is attached or a printer named in `printers` is not. A stop from outside says and
// records where each printer stands, prints the document, and ends the process with 128 + the
// signal's number.
int UpdateAllPrinters(const platform::Services& services, ITerminal& terminal,
                      const UpdateAllRequest& request);
