#include "app/terminal_rendering.h"

#include <algorithm>

#include "common/terminal_text.h"

namespace {

constexpr int kBarWidth = 30;

std::string Column(const std::string& text, std::size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

}  // namespace

void TransferProgressView::Show(platform::ProgressPhase phase, std::uint64_t done,
                                std::uint64_t total) {
    if (m_quiet) return;
    switch (phase) {
        case platform::ProgressPhase::kSending:
            ShowSending(done, total);
            break;
        case platform::ProgressPhase::kWaiting:
            EndBar();
            m_terminal.Out("Waiting " + std::to_string(total / 1000) +
                           " s for the printer to restart...\n");
            break;
        case platform::ProgressPhase::kDone:
            EndBar();
            break;
    }
}

void TransferProgressView::ShowSending(std::uint64_t done, std::uint64_t total) {
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (m_bar) {
        if (percent == m_lastPercent) return;
        m_lastPercent = percent;
        const int filled = percent * kBarWidth / 100;
        m_terminal.Out("\rSending [" + std::string(filled, '#') +
                       std::string(kBarWidth - filled, '.') + "] " + std::to_string(percent) +
                       "% " + std::to_string(done) + "/" + std::to_string(total) + " bytes");
        m_barOpen = true;
        return;
    }
    const int tenth = percent / 10 * 10;
    if (tenth <= m_lastPercent) return;
    m_lastPercent = tenth;
    m_terminal.Out("Sent " + std::to_string(tenth) + "% (" + std::to_string(done) + " of " +
                   std::to_string(total) + " bytes)\n");
}

void TransferProgressView::EndBar() {
    if (m_barOpen) m_terminal.Out("\n");
    m_barOpen = false;
}

std::string PrinterTableText(const std::vector<PrinterReport>& printers) {
    if (printers.empty()) return "No card printer is attached.\n";
    struct Row {
        std::string serial, name, state, version;
    };
    std::vector<Row> rows;
    std::size_t serialWidth = 6, nameWidth = 4, stateWidth = 5;
    for (const PrinterReport& printer : printers) {
        Row row;
        const std::string serial = EscapeForTerminal(printer.serial);
        row.serial = serial.empty() ? "-" : serial;
        row.name = printer.hasName ? EscapeForTerminal(printer.name) : "(none)";
        row.state = printer.state;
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
    return EscapeForTerminal(line) + "\n";
}
