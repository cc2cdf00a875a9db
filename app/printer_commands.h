// The updater's commands for scripts and administrators, beside the
// hand-off flow: list the attached printers, update one without the dialog,
// show the update history. They never read or write the hand-off file or
// the result file.
#pragma once

#include <optional>
#include <string>

#include "common/wide_text.h"
#include "platform/platform.h"

// Exit codes of the commands.
inline constexpr int kExitUpdated = 0;
inline constexpr int kExitFailed = 1;     // refused or failed; the reason is printed
inline constexpr int kExitUsage = 2;      // wrong command line
inline constexpr int kExitNoPrinter = 3;  // printer not found or cannot be opened
// `updates`: at least one printer would be updated (as `dnf check-update`
// says that packages would be).
inline constexpr int kExitUpdatesPending = 100;

// The terminal the commands talk to.
class ITerminal {
public:
    virtual ~ITerminal() = default;
    // Standard output and standard error, UTF-8.
    virtual void Out(const std::string& text) = 0;
    virtual void Err(const std::string& text) = 0;
    // Asks a yes/no question on the terminal; false for anything but yes
    // (and at the end of input).
    virtual bool Confirm(const std::string& question) = 0;
    // Whether standard output is a terminal.
    virtual bool OutputIsTerminal() = 0;
    // Whether standard input is a terminal: only then can a question be
    // answered by a person rather than by whatever the input holds.
    virtual bool InputIsTerminal() = 0;
    // Whether standard error is a terminal (a progress bar is drawn there),
    // and how many columns it has; nothing when it does not say.
    virtual bool ErrorIsTerminal() = 0;
    virtual std::optional<int> ErrorColumns() = 0;
};

struct UpdateRequest {
    WString printerName;  // the installed name
    WString firmwareFile;
    std::string offer;            // the version the file holds
    bool yes = false;             // no question asked
    bool allowOlder = false;      // an offer older than the printer's version is sent
    bool allowReinstall = false;  // an offer of the printer's own version is sent
    bool quiet = false;           // no progress bar
    bool verify = false;          // read the version again after the restart
    bool json = false;            // one JSON document on standard output
};

// `services` needs printers, files, system and clock (no boxes, no dialog).
int ListPrinters(const platform::Services& services, ITerminal& terminal, bool json);
int UpdatePrinter(const platform::Services& services, ITerminal& terminal,
                  const UpdateRequest& request);
int ShowHistory(const platform::Services& services, ITerminal& terminal, bool json);
