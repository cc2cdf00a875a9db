// What the administrator's commands show on a terminal: the progress of a
// transfer, the table of attached printers and the lines of the history.
// Whatever the printer, the system or the history file says reaches the
// terminal escaped, never as control sequences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/printer_commands.h"
#include "app/printer_lookup.h"
#include "platform/dialog.h"
#include "update/history.h"

// Progress on the terminal: one bar redrawn in place when standard output
// is a terminal, otherwise a line at every tenth of the file (a log stays
// short).
class TransferProgressView {
public:
    // `quiet`: nothing is shown (standard output carries a document).
    TransferProgressView(ITerminal& terminal, bool quiet)
        : m_terminal(terminal), m_quiet(quiet), m_bar(terminal.OutputIsTerminal()) {}

    void Show(platform::ProgressPhase phase, std::uint64_t done, std::uint64_t total);

private:
    void ShowSending(std::uint64_t done, std::uint64_t total);
    void EndBar();

    ITerminal& m_terminal;
    bool m_quiet;
    bool m_bar;
    bool m_barOpen = false;
    int m_lastPercent = 0;  // nothing to tell before the first bytes
};

// The printers as a table with a heading, or a sentence when there are none.
std::string PrinterTableText(const std::vector<PrinterReport>& printers);

// One entry of the history as one line, with its line end.
std::string HistoryEntryText(const HistoryEntry& entry);
