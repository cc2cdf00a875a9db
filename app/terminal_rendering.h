// What the administrator's commands show on a terminal: the progress of a
// transfer, the table of attached printers and the lines of the history.
// Whatever the printer, the system or the history file says reaches the
// terminal escaped, never as control sequences.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/printer_commands.h"
#include "app/printer_lookup.h"
#include "app/updates_command.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "update/history.h"

// One line of a transfer's progress that fits `width` columns (the last
// column stays free, so no terminal wraps): a bar, the percentage, the size
// sent, the rate and the time left. What does not fit goes, least needed
// first: the time left and the rate, then the bar. `elapsedMs` 0: no rate
// is known yet.
std::string ProgressBarLine(int width, std::uint64_t done, std::uint64_t total,
                            std::uint64_t elapsedMs);

// Progress on the terminal: one bar on standard error, redrawn in place and
// as wide as the terminal, only when standard error is a terminal (a log or
// a pipe gets none), and never with `quiet`.
class TransferProgressView {
public:
    TransferProgressView(ITerminal& terminal, platform::IClock& clock, bool quiet);

    void Show(platform::ProgressPhase phase, std::uint64_t done, std::uint64_t total);
    // A stop from outside, on its own thread: an open bar line is ended, so
    // that what follows starts on a line of its own.
    void Interrupted();

private:
    void ShowSending(std::uint64_t done, std::uint64_t total);
    void EndBar();

    ITerminal& m_terminal;
    platform::IClock& m_clock;
    bool m_draw;
    int m_width = 80;
    std::optional<std::uint64_t> m_startMs;  // of the first bytes' report
    std::uint64_t m_drawnMs = 0;
    int m_drawnPercent = -1;
    std::size_t m_drawnLength = 0;
    std::atomic<bool> m_barOpen{false};
};

// The progress of several printers updated at once, on standard error: one
// line per printer (its label, then its bar or what it is doing), the block
// redrawn in place and each line fitting the terminal's width; only when
// standard error is a terminal, and never with `quiet`. Not for several
// threads at once: whoever calls keeps the terminal to itself meanwhile.
class PrinterProgressBoard {
public:
    PrinterProgressBoard(ITerminal& terminal, platform::IClock& clock, bool quiet,
                         std::vector<std::string> labels);

    bool Drawn() const { return m_draw; }
    void Show(std::size_t printer, platform::ProgressPhase phase, std::uint64_t done,
              std::uint64_t total);
    // What the printer's line says instead of a bar ("waiting", "updated").
    void Say(std::size_t printer, const std::string& state);
    // Leaves the block as it stands; what follows starts below it.
    void Close() { m_open = false; }

private:
    struct Row {
        std::string label;
        std::string text;
        std::optional<std::uint64_t> startMs;  // of the first bytes' report
        int drawnPercent = -1;
        std::uint64_t drawnMs = 0;
    };
    void Redraw();

    ITerminal& m_terminal;
    platform::IClock& m_clock;
    bool m_draw;
    int m_width = 80;
    std::vector<Row> m_rows;
    bool m_open = false;  // the block is on the screen, the cursor below it
};

// `updates`' report as a table with a heading, or a sentence when no
// printer is attached; what the printers and the catalog say is escaped.
std::string UpdatesTableText(const std::vector<PrinterUpdate>& printers);

// The printers as a table with a heading, or a sentence when there are none.
std::string PrinterTableText(const std::vector<PrinterReport>& printers);

// One entry of the history as one line, with its line end.
std::string HistoryEntryText(const HistoryEntry& entry);
