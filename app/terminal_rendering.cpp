/*
 * Turns transfer figures, printer reports and history entries into text for a terminal.
 * ProgressBarLine works from its arguments alone; the two progress classes add the clock, the
 * terminal's width and what they drew last, and write to standard error. Both drop a report that
 * would change nothing but the byte count within kRedrawMs. The tables take two passes: cells are
 * escaped and measured first, then padded to the widest.
 */
#include "app/terminal_rendering.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/updates_command.h"
#include "common/terminal_text.h"

namespace {

// Terminals that do not say how wide they are are taken to be this wide.
constexpr int kDefaultColumns = 80;
// Narrower than this, a bar says nothing.
constexpr int kMinBar = 10;
// A redraw at most this often unless the percentage changes: a terminal
// is slow next to a transfer of small pieces.
constexpr std::uint64_t kRedrawMs = 250;

// Only pads: a text longer than `width` comes back whole, so callers measure their cells before
// they call this.
std::string Column(const std::string& text, std::size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// "512 B", "3.0 KiB", "1.5 MiB", "2.0 GiB".
std::string Size(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* const units[] = {"KiB", "MiB", "GiB"};
    std::uint64_t unit = 1024;
    int index = 0;
    // Stops at GiB, so larger amounts stay in that unit. For 1536 bytes the loop does not run,
    // `tenths` is 15360 / 1024 = 15 and the text is "1.5 KiB"; the division cuts, it does not
    // round.
    while (index < 2 && bytes >= unit * 1024) {
        unit *= 1024;
        ++index;
    }
    const std::uint64_t tenths = bytes * 10 / unit;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[index];
}

// "0:07", "12:05", "1:02:03".
std::string Duration(std::uint64_t seconds) {
    const auto two = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (seconds >= 3600) {
        return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" +
               two(seconds % 60);
    }
    return std::to_string(seconds / 60) + ":" + two(seconds % 60);
}

}  // namespace

std::string ProgressBarLine(int width, std::uint64_t done, std::uint64_t total,
                            std::uint64_t elapsedMs) {
    // A transfer of nothing counts as complete, which also avoids a division by zero. The division
    // cuts, so 100% appears only once the last byte is counted.
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    const std::string shown = std::to_string(percent) + "%";
    const std::string sized = shown + " " + Size(done) + "/" + Size(total);
    std::string rate = "-- B/s", left = "-:-- left";
    if (elapsedMs > 0 && done > 0) {
        // The average since the start, not the current speed. The time left is rounded up, so
        // "0:00" means that nothing remains: 3,000,000 of 10,000,000 bytes after 2 s give
        // 1,500,000 a second and "0:05 left". A rate below one byte a second keeps the
        // placeholder, and `done` must not exceed `total`, as the difference is unsigned.
        const std::uint64_t perSecond = done * 1000 / elapsedMs;
        rate = Size(perSecond) + "/s";
        if (perSecond > 0) left = Duration((total - done + perSecond - 1) / perSecond) + " left";
    }
    const std::string full = sized + " " + rate + " " + left;
    const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
    const auto withBar = [percent, room](const std::string& opening,
                                         const std::string& figures) -> std::optional<std::string> {
        const std::size_t frame = opening.size() + 2;  // "]" and a space
        // No line when the bar would get fewer than kMinBar cells; otherwise the bar takes
        // whatever the opening and the figures leave, so the line fills the room exactly.
        if (room < frame + kMinBar + figures.size()) return std::nullopt;
        const std::size_t bar = room - frame - figures.size();
        const std::size_t filled = bar * static_cast<std::size_t>(percent) / 100;
        return opening + std::string(filled, '#') + std::string(bar - filled, '.') + "] " + figures;
    };
    // The figures matter more than the bar, and the bar more than its
    // label; the rate and the time left go last but one.
    for (const auto& [opening, figures] :
         {std::pair<std::string, const std::string*>{"Sending [", &full}, {"[", &full}}) {
        if (std::optional<std::string> line = withBar(opening, *figures)) return *line;
    }
    // Reached when the full figures leave no room for a bar. With width 41, 1 MiB of 2 MiB after 2
    // s makes 41 characters of figures for a room of 40, so the rate and the time go and "50% 1.0
    // MiB/2.0 MiB" follows a bar of 18 cells, 9 of them filled.
    if (full.size() <= room) return full;
    if (std::optional<std::string> line = withBar("[", sized)) return *line;
    for (const std::string* line : {&sized, &shown}) {
        if (line->size() <= room) return *line;
    }
    // Even the percentage is cut to fit; a width of 1 or less gives an empty line.
    return shown.substr(0, room);
}

TransferProgressView::TransferProgressView(ITerminal& terminal, platform::IClock& clock, bool quiet)
    : m_terminal(terminal), m_clock(clock), m_draw(!quiet && terminal.ErrorIsTerminal()) {
    if (!m_draw) return;
    const std::optional<int> columns = terminal.ErrorColumns();
    m_width = columns && *columns > 0 ? *columns : kDefaultColumns;
}

void TransferProgressView::Show(platform::ProgressPhase phase, std::uint64_t done,
                                std::uint64_t total) {
    if (!m_draw) return;
    if (phase == platform::ProgressPhase::kSending) {
        ShowSending(done, total);
    } else {
        // Repeated reports of other phases add no blank lines, since only an open bar is ended.
        EndBar();
    }
}

void TransferProgressView::ShowSending(std::uint64_t done, std::uint64_t total) {
    const std::uint64_t now = m_clock.NowMs();
    // The clock starts with the first report, so time spent before the transfer does not lower the
    // rate, and that first line shows no rate yet.
    if (!m_startMs) m_startMs = now;
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    // The open bar is part of the test so that a bar begun after another was ended is drawn at
    // once, even at the same percentage.
    if (m_barOpen && percent == m_drawnPercent && now - m_drawnMs < kRedrawMs) return;
    m_drawnPercent = percent;
    m_drawnMs = now;
    std::string line = ProgressBarLine(m_width, done, total, now - *m_startMs);
    // Measured before the padding, so the next line is compared with the text and not with its
    // trailing blanks: after 60 characters, a line of 57 gets three spaces and 57 is kept.
    const std::size_t length = line.size();
    // A shorter line than the last one leaves none of it behind.
    if (length < m_drawnLength) line += std::string(m_drawnLength - length, ' ');
    m_drawnLength = length;
    // Set before the write, so that a stop arriving during it still ends the line.
    m_barOpen = true;
    m_terminal.Err("\r" + line);
}

void TransferProgressView::EndBar() {
    // The transfer and a stop may both come here, on different threads; the exchange lets just one
    // of them write the line end.
    if (m_barOpen.exchange(false)) m_terminal.Err("\n");
}

void TransferProgressView::Interrupted() { EndBar(); }

PrinterProgressBoard::PrinterProgressBoard(ITerminal& terminal, platform::IClock& clock, bool quiet,
                                           std::vector<std::string> labels)
    : m_terminal(terminal), m_clock(clock), m_draw(!quiet && terminal.ErrorIsTerminal()) {
    if (!m_draw) return;
    const std::optional<int> columns = terminal.ErrorColumns();
    m_width = columns && *columns > 0 ? *columns : kDefaultColumns;
    // The labels share one width, so that the bars stand one above the other.
    std::size_t width = 0;
    for (const std::string& label : labels) width = std::max(width, label.size());
    // Rows keep the order of the labels: a printer's number in Show and Say is its label's
    // position. Nothing is drawn until the first of those calls.
    for (const std::string& label : labels) {
        Row row;
        row.label = Column(label, width);
        row.text = "waiting";
        m_rows.push_back(std::move(row));
    }
}

void PrinterProgressBoard::Show(std::size_t printer, platform::ProgressPhase phase,
                                std::uint64_t done, std::uint64_t total) {
    if (!m_draw || printer >= m_rows.size()) return;
    Row& row = m_rows[printer];
    // Other phases leave the line as it is; the caller words them through Say.
    if (phase != platform::ProgressPhase::kSending) return;
    const std::uint64_t now = m_clock.NowMs();
    if (!row.startMs) row.startMs = now;
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent == row.drawnPercent && now - row.drawnMs < kRedrawMs) return;
    row.drawnPercent = percent;
    row.drawnMs = now;
    // Takes off the label and the two spaces Redraw puts after it. At 80 columns a label of 20
    // leaves 58, of which ProgressBarLine uses 57, so the whole line is 79 and Redraw need not cut
    // it. A label wider than the terminal makes this negative, which gives an empty bar text.
    const int room = m_width - static_cast<int>(row.label.size()) - 2;
    row.text = ProgressBarLine(room, done, total, now - *row.startMs);
    Redraw();
}

void PrinterProgressBoard::Say(std::size_t printer, const std::string& state) {
    if (!m_draw || printer >= m_rows.size()) return;
    m_rows[printer].text = state;
    // No real percentage equals -1, so the next sending report replaces this text without waiting
    // for kRedrawMs.
    m_rows[printer].drawnPercent = -1;
    Redraw();
}

void PrinterProgressBoard::Redraw() {
    // Back to the block's first line, then every line over what it said.
    std::string block;
    // Each row ends with a line end, which leaves the cursor just below the block, so going up by
    // the number of rows reaches its first line. After Close there is nothing to go back to and a
    // new block starts here.
    if (m_open) block = "\x1b[" + std::to_string(m_rows.size()) + "A";
    const std::size_t room = m_width > 1 ? static_cast<std::size_t>(m_width - 1) : 0;
    for (const Row& row : m_rows) {
        std::string line = row.label + "  " + row.text;
        // A line that wrapped would take two lines of the screen, and the next move up would then
        // stop short of the block's start.
        if (line.size() > room) line.resize(room);
        // The erase to the end of the line removes what a longer text left there.
        block += "\r" + line + "\x1b[K\n";
    }
    m_open = true;
    m_terminal.Err(block);
}

std::string PrinterTableText(const std::vector<PrinterReport>& printers) {
    if (printers.empty()) return "No card printer is attached.\n";
    struct Row {
        std::string serial, name, state, version;
    };
    std::vector<Row> rows;
    // The starting widths are the lengths of the headings, so a column is never narrower than its
    // title.
    std::size_t serialWidth = 6, nameWidth = 4, stateWidth = 5;
    for (const PrinterReport& printer : printers) {
        Row row;
        const std::string serial = EscapeForTerminal(printer.serial);
        row.serial = serial.empty() ? "-" : serial;
        row.name = printer.hasName ? EscapeForTerminal(printer.name) : "(none)";
        row.state = printer.state;
        // "(no answer)" is a printer that could be opened but gave no version; "-" is one that
        // could not be opened.
        row.version = printer.version ? EscapeForTerminal(*printer.version)
                                      : (printer.openable ? "(no answer)" : "-");
        serialWidth = std::max(serialWidth, serial.size());
        nameWidth = std::max(nameWidth, row.name.size());
        stateWidth = std::max(stateWidth, row.state.size());
        rows.push_back(std::move(row));
    }
    std::string text = Column("SERIAL", serialWidth) + "  " + Column("NAME", nameWidth) + "  " +
                       Column("STATE", stateWidth) + "  VERSION\n";
    for (const Row& row : rows) {
        text += Column(row.serial, serialWidth) + "  " + Column(row.name, nameWidth) + "  " +
                Column(row.state, stateWidth) + "  " + row.version + "\n";
    }
    return text;
}

std::string HistoryEntryText(const HistoryEntry& entry) {
    // Whoever shares the data folder can write the history: what it says
    // reaches the terminal as text, never as control sequences.
    std::string line = entry.time + "  " + entry.printerName + " (" + entry.serial + ")  " +
                       (entry.versionBefore.empty() ? "?" : entry.versionBefore) + " -> " +
                       entry.versionOffered + "  " + entry.outcome;
    if (!entry.reason.empty()) line += ": " + entry.reason;
    line += "  [" + entry.firmwareFile + ", " + std::to_string(entry.bytesSent) + "/" +
            std::to_string(entry.firmwareSize) + " bytes, " +
            std::to_string(entry.durationMs / 1000) + " s]";
    if (entry.verifiedVersion) line += "  now reports " + *entry.verifiedVersion;
    // The line end is added after the escaping, which would otherwise apply to it too.
    return EscapeForTerminal(line) + "\n";
}

std::string UpdatesTableText(const std::vector<PrinterUpdate>& printers) {
    if (printers.empty()) return "No card printer is attached.\n";
    struct Row {
        std::string name, serial, installed, available, action;
    };
    std::vector<Row> rows;
    // The lengths of the four headings; ACTION has no width because the last column is not padded.
    std::size_t widths[4] = {4, 6, 9, 9};
    for (const PrinterUpdate& printer : printers) {
        Row row;
        row.name = printer.hasName ? EscapeForTerminal(printer.name) : "(none)";
        row.serial = printer.serial.empty() ? "-" : EscapeForTerminal(printer.serial);
        row.installed = printer.installed ? EscapeForTerminal(*printer.installed) : "-";
        row.available = printer.available ? EscapeForTerminal(*printer.available) : "-";
        row.action = printer.action;
        if (printer.reason) row.action += " (" + EscapeForTerminal(*printer.reason) + ")";
        // The order must match `widths`, which the heading and the rows below index by position.
        const std::string* cells[4] = {&row.name, &row.serial, &row.installed, &row.available};
        for (int i = 0; i < 4; ++i) widths[i] = std::max(widths[i], cells[i]->size());
        rows.push_back(std::move(row));
    }
    std::string text = Column("NAME", widths[0]) + "  " + Column("SERIAL", widths[1]) + "  " +
                       Column("INSTALLED", widths[2]) + "  " + Column("AVAILABLE", widths[3]) +
                       "  ACTION\n";
    for (const Row& row : rows) {
        text += Column(row.name, widths[0]) + "  " + Column(row.serial, widths[1]) + "  " +
                Column(row.installed, widths[2]) + "  " + Column(row.available, widths[3]) + "  " +
                row.action + "\n";
    }
    // The publisher's notes, once per version offered to a printer behind.
    std::vector<std::string> noted;
    for (const PrinterUpdate& printer : printers) {
        if (printer.action != kActionUpdate || !printer.notes || !printer.available) continue;
        // Versions are compared as the catalog gave them, before escaping. Three printers offered
        // the same version yield one line, with the notes of the first.
        if (std::find(noted.begin(), noted.end(), *printer.available) != noted.end()) continue;
        noted.push_back(*printer.available);
        text += "Notes for " + EscapeForTerminal(*printer.available) + ": " +
                EscapeForTerminal(*printer.notes) + "\n";
    }
    return text;
}
