#include "app/printer_commands.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/update_history.h"
#include "common/terminal_text.h"
#include "link/printer_link.h"
#include "protocol/message_protocol.h"
#include "update/firmware_update.h"
#include "update/history.h"

namespace {

using nlohmann::json;

// After the restart wait, how long a verification keeps trying to reach the
// printer again, and the pause between two tries (the dialog's Retry wait).
constexpr std::uint64_t kVerifyWindowMs = 60000;
constexpr std::uint32_t kVerifyRetryWaitMs = 2000;
constexpr int kBarWidth = 30;

// Names and versions may hold anything: a JSON document stays valid.
std::string Dump(const json& document) {
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

json TextOrNull(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Why a printer cannot be opened, in the terminal's words.
std::string OpenRefusal(const platform::Status& status) {
    if (status.Ok()) return "ready";
    switch (status.GetError().Kind()) {
        case platform::ErrorKind::kBusy:
            return "busy";
        case platform::ErrorKind::kDenied:
            return "permission denied";
        case platform::ErrorKind::kGone:
            return "gone";
        default:
            return "cannot be opened";
    }
}

// The version a printer reports now through a fresh link; nothing when it
// does not open or does not answer.
std::optional<std::string> ReadVersion(const platform::Services& services,
                                       const platform::AttachedPrinter& printer) {
    PrinterLink link(*services.printers, *services.clock, *services.system, nullptr);
    if (!link.Open(printer).Ok()) return std::nullopt;
    MessageProtocol protocol(link, *services.clock, *services.system);
    std::optional<std::string> version = protocol.RequestValue(kCmdVersion);
    link.Close();
    return version;
}

// The first attached printer installed as `name`, in the directory's order.
std::optional<platform::ListedPrinter> FindPrinter(platform::IPrinterDirectory& directory,
                                                   const WString& name) {
    for (platform::ListedPrinter& listed : directory.ListAll()) {
        if (listed.printer.installedName == name) return std::move(listed);
    }
    return std::nullopt;
}

// Progress on the terminal: one bar redrawn in place when standard output
// is a terminal, otherwise a line at every tenth of the file (a log stays
// short).
class ProgressReport {
public:
    ProgressReport(ITerminal& terminal, bool quiet)
        : m_terminal(terminal), m_quiet(quiet), m_bar(terminal.OutputIsTerminal()) {}

    void Show(platform::ProgressPhase phase, std::uint64_t done, std::uint64_t total) {
        if (phase == platform::ProgressPhase::kSending) m_bytesSent = std::max(m_bytesSent, done);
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

    std::uint64_t BytesSent() const { return m_bytesSent; }

private:
    void ShowSending(std::uint64_t done, std::uint64_t total) {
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

    void EndBar() {
        if (m_barOpen) m_terminal.Out("\n");
        m_barOpen = false;
    }

    ITerminal& m_terminal;
    bool m_quiet;
    bool m_bar;
    bool m_barOpen = false;
    int m_lastPercent = 0;  // nothing to tell before the first bytes
    std::uint64_t m_bytesSent = 0;
};

// One run of `update`: what it learnt so far, for the terminal, the JSON
// document and the history.
class UpdateCommand {
public:
    UpdateCommand(const platform::Services& services, ITerminal& terminal,
                  const UpdateRequest& request)
        : m_services(services),
          m_terminal(terminal),
          m_request(request),
          m_history(*services.files, *services.system, *services.clock,
                    [&terminal](const std::string& line) { terminal.Err(line); }),
          m_startMs(services.clock->NowMs()) {
        m_entry.time = services.system->UtcTimestamp();
        m_entry.printerName = WideToUtf8(request.printerName);
        m_entry.versionOffered = request.offer;
        m_entry.firmwareFile = WideToUtf8(request.firmwareFile);
    }

    int Run();

private:
    int NoPrinter(const std::string& reason);
    // Ends the attempt: records it, says how it went, returns the exit code.
    int Finish(const char* outcome, const std::string& reason);
    std::optional<std::string> VerifyVersion(const platform::AttachedPrinter& printer);
    // Every line quotes the printer, the user or the file system: what
    // reaches the terminal is escaped.
    void Say(const std::string& line) {
        if (!m_request.json) m_terminal.Out(EscapeForTerminal(line) + "\n");
    }
    void PrintDocument(int exitCode, const std::string& outcome, const std::string& reason);

    const platform::Services& m_services;
    ITerminal& m_terminal;
    const UpdateRequest& m_request;
    HistoryRecorder m_history;
    std::uint64_t m_startMs;
    HistoryEntry m_entry;
    bool m_verifyAsked = false;
    // Set by whichever records the attempt first: the command, or a stop
    // from outside on its own thread once "UPG" went out. From then on the
    // stop's action reads m_entry, which this thread therefore changes only
    // in uninterrupted steps.
    std::atomic<bool> m_recorded{false};
};

int UpdateCommand::NoPrinter(const std::string& reason) {
    m_terminal.Err("tessivon-updater: " + EscapeForTerminal(reason) + "\n");
    if (m_request.json) PrintDocument(kExitNoPrinter, "no-printer", reason);
    return kExitNoPrinter;
}

void UpdateCommand::PrintDocument(int exitCode, const std::string& outcome,
                                  const std::string& reason) {
    json document{{"printer", m_entry.printerName},
                  {"serial", m_entry.serial},
                  {"version_before", m_entry.versionBefore},
                  {"version_offered", m_entry.versionOffered},
                  {"firmware_file", m_entry.firmwareFile},
                  {"firmware_size", m_entry.firmwareSize},
                  {"byte_sum", m_entry.byteSum},
                  {"bytes_sent", m_entry.bytesSent},
                  {"outcome", outcome},
                  {"reason", reason},
                  {"duration_ms", m_entry.durationMs},
                  {"verified_version", TextOrNull(m_entry.verifiedVersion)},
                  {"verified", nullptr},
                  {"exit_code", exitCode}};
    if (m_verifyAsked) {
        document["verified"] = m_entry.verifiedVersion == m_request.offer;
    }
    m_terminal.Out(Dump(document));
}

int UpdateCommand::Finish(const char* outcome, const std::string& reason) {
    // Claimed and written in one step: a stop that came between the two
    // would find the record claimed and end the program before it was
    // written. A stop meanwhile waits for the append, which is bounded.
    platform::RunUninterrupted(m_services.stopControl, [&] {
        m_entry.outcome = outcome;
        m_entry.reason = reason;
        m_entry.durationMs = m_services.clock->NowMs() - m_startMs;
        if (!m_recorded.exchange(true)) m_history.Record(m_entry);
    });
    const bool updated = m_entry.outcome == kOutcomeUpdated;
    // The reason may quote the printer; the history keeps it as it came.
    if (!updated) m_terminal.Err("tessivon-updater: " + EscapeForTerminal(reason) + "\n");
    const int exitCode = updated ? kExitUpdated : kExitFailed;
    if (m_request.json) PrintDocument(exitCode, outcome, reason);
    return exitCode;
}

std::optional<std::string> UpdateCommand::VerifyVersion(const platform::AttachedPrinter& printer) {
    platform::IClock& clock = *m_services.clock;
    const std::uint64_t startMs = clock.NowMs();
    for (;;) {
        // The restarted printer may come back in another place on the bus:
        // it is found again by its installed name.
        if (const std::optional<platform::ListedPrinter> found =
                FindPrinter(*m_services.printers, printer.installedName);
            found && found->openable.Ok()) {
            if (std::optional<std::string> version = ReadVersion(m_services, found->printer)) {
                return version;
            }
        }
        if (clock.NowMs() - startMs >= kVerifyWindowMs) return std::nullopt;
        clock.Sleep(kVerifyRetryWaitMs);
    }
}

int UpdateCommand::Run() {
    const std::string name = m_entry.printerName;
    const std::optional<platform::ListedPrinter> found =
        FindPrinter(*m_services.printers, m_request.printerName);
    if (!found) return NoPrinter("no printer installed as \"" + name + "\" is attached");
    m_entry.serial = WideToUtf8(found->printer.serial);
    if (!found->openable.Ok()) {
        return NoPrinter("the printer \"" + name +
                         "\" cannot be opened: " + OpenRefusal(found->openable));
    }

    PrinterLink link(*m_services.printers, *m_services.clock, *m_services.system, nullptr);
    const platform::Status opened = link.Open(found->printer);
    if (!opened.Ok()) {
        return NoPrinter("the printer \"" + name + "\" cannot be opened: " + OpenRefusal(opened));
    }
    // No reconnect: a command that cannot be written fails the update
    // instead of asking anybody to retry.
    MessageProtocol protocol(link, *m_services.clock, *m_services.system);
    // One version request gives both the family and the version shown.
    const std::optional<std::string> version = protocol.RequestValue(kCmdVersion);
    if (version) protocol.SetFamily(FamilyOfVersion(*version));
    if (!version || version->empty()) {
        return Finish(kOutcomeRefused, "the printer did not report its firmware version");
    }
    m_entry.versionBefore = *version;
    Say("Printer:  " + name + " (serial " + m_entry.serial + "), firmware " + *version);

    // The family is the version's first letter, compared as the dialog does:
    // the printer's upper-cased, the offer's as written.
    const WString shown = AsciiUpper(Latin1ToWide(*version));
    const unsigned printerFirst = shown.empty() ? 0u : shown[0];
    const unsigned offeredFirst =
        m_request.offer.empty() ? 0u : static_cast<unsigned char>(m_request.offer[0]);
    if (printerFirst != offeredFirst) {
        return Finish(kOutcomeRefused, "wrong firmware: version " + m_request.offer +
                                           " is not for this printer's family (it reports " +
                                           *version + ")");
    }

    // The file's faults that need no printer are found before the question,
    // and the file stays open from here to the end: the size shown is the
    // size of what is sent.
    const std::string file = m_entry.firmwareFile;
    // Before the update: its stop action reads the progress, so the action
    // must be gone (with the update) before the progress is.
    ProgressReport progress(m_terminal, m_request.json);
    FirmwareUpdate update(protocol, *m_services.files, *m_services.clock, m_services.stopControl);
    if (const std::optional<UpdateOutcome> refused = update.Check(m_request.firmwareFile)) {
        m_entry.firmwareSize = update.FileSize();
        if (*refused == UpdateOutcome::kFileNotOpened) {
            return Finish(kOutcomeRefused, "cannot open the firmware file \"" + file + "\"");
        }
        if (m_entry.firmwareSize == 0) {
            return Finish(kOutcomeRefused, "the firmware file \"" + file + "\" is empty");
        }
        if (m_entry.firmwareSize > static_cast<std::uint64_t>(INT32_MAX)) {
            return Finish(kOutcomeRefused,
                          "the firmware file \"" + file + "\" is too large (2 GiB or more)");
        }
        return Finish(kOutcomeRefused, "cannot read the firmware file \"" + file + "\" whole");
    }
    m_entry.firmwareSize = update.FileSize();
    m_entry.byteSum = update.ByteSum();
    Say("Firmware: " + m_request.offer + " from " + file + " (" +
        std::to_string(m_entry.firmwareSize) + " bytes)");

    if (!m_request.yes &&
        !m_terminal.Confirm(EscapeForTerminal("Update \"" + name + "\" from " + *version + " to " +
                                              m_request.offer + "?") +
                            " [y/N] ")) {
        update.CloseFile();
        return Finish(kOutcomeCancelled, "cancelled: nothing was sent");
    }

    // A stop once "UPG" went out whole still leaves the attempt in the
    // history: the printer has the firmware.
    const UpdateOutcome outcome =
        update.Send([&progress](platform::ProgressPhase phase, std::uint64_t done,
                                std::uint64_t total) { progress.Show(phase, done, total); },
                    [this, &progress, &update] {
                        if (m_recorded.exchange(true)) return;
                        HistoryEntry entry = m_entry;
                        entry.byteSum = update.ByteSum();
                        entry.bytesSent = progress.BytesSent();
                        entry.outcome = kOutcomeUpdated;
                        entry.reason = "stopped during the restart wait";
                        entry.durationMs = m_services.clock->NowMs() - m_startMs;
                        // The stop must not wait: one try at the history.
                        m_history.Record(std::move(entry), HistoryWait::kNever);
                    });
    platform::RunUninterrupted(m_services.stopControl, [&] {
        m_entry.byteSum = update.ByteSum();
        m_entry.bytesSent = progress.BytesSent();
    });
    if (!update.CloseFile()) {
        m_terminal.Err("tessivon-updater: closing the firmware file failed\n");
    }

    switch (outcome) {
        case UpdateOutcome::kFileNotOpened:
            return Finish(kOutcomeRefused, "cannot open the firmware file \"" + file + "\"");
        case UpdateOutcome::kFileUnreadable:
            return Finish(kOutcomeRefused, "cannot read the firmware file \"" + file + "\" whole");
        case UpdateOutcome::kFileChanged:
            return Finish(m_entry.bytesSent == 0 ? kOutcomeRefused : kOutcomeFailed,
                          "the firmware file \"" + file +
                              "\" changed after it was summed; the upgrade command was not sent");
        case UpdateOutcome::kNotConfirmed:
            if (m_entry.bytesSent < m_entry.firmwareSize) {
                return Finish(kOutcomeFailed, "the transfer broke off after " +
                                                  std::to_string(m_entry.bytesSent) + " of " +
                                                  std::to_string(m_entry.firmwareSize) +
                                                  " bytes; the upgrade command was not sent");
            }
            return Finish(kOutcomeFailed,
                          "the printer did not confirm the firmware's checksum (or the upgrade "
                          "command could not be sent); the printer was not upgraded");
        case UpdateOutcome::kUpgraded:
            break;
    }
    Say("Updated: the printer confirmed the checksum and took the upgrade command.");

    if (m_request.verify) {
        m_verifyAsked = true;
        Say("Verifying: reconnecting to the printer (at most " +
            std::to_string(kVerifyWindowMs / 1000) + " s)...");
        std::optional<std::string> verified = VerifyVersion(found->printer);
        platform::RunUninterrupted(m_services.stopControl,
                                   [&] { m_entry.verifiedVersion = std::move(verified); });
        if (!m_entry.verifiedVersion) {
            Say("Not verified: the printer did not answer within " +
                std::to_string(kVerifyWindowMs / 1000) + " s.");
        } else if (*m_entry.verifiedVersion == m_request.offer) {
            Say("Verified: the printer now reports " + *m_entry.verifiedVersion + ".");
        } else {
            Say("Not verified: the printer reports " + *m_entry.verifiedVersion + ", not " +
                m_request.offer + ".");
        }
    }
    return Finish(kOutcomeUpdated, std::string());
}

std::string Column(const std::string& text, std::size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

}  // namespace

int ListPrinters(const platform::Services& services, ITerminal& terminal, bool json) {
    struct Row {
        std::string serial, name, state, productId;
        bool hasName, openable;
        std::optional<std::string> version;
    };
    std::vector<Row> rows;
    // The table goes to a terminal: what the printer and the system say
    // is escaped there (the JSON document escapes on its own).
    const auto shown = [json](const std::string& text) {
        return json ? text : EscapeForTerminal(text);
    };
    for (const platform::ListedPrinter& listed : services.printers->ListAll()) {
        Row row;
        row.serial = shown(WideToUtf8(listed.printer.serial));
        row.name = shown(WideToUtf8(listed.printer.installedName));
        row.hasName = !listed.printer.installedName.empty();
        row.productId = WideToUtf8(listed.printer.productId);
        row.openable = listed.openable.Ok();
        row.state = OpenRefusal(listed.openable);
        if (row.openable) row.version = ReadVersion(services, listed.printer);
        if (row.version) row.version = shown(*row.version);
        rows.push_back(std::move(row));
    }

    if (json) {
        nlohmann::json printers = nlohmann::json::array();
        for (const Row& row : rows) {
            printers.push_back({{"serial", row.serial},
                                {"name", row.hasName ? nlohmann::json(row.name) : nullptr},
                                {"product_id", row.productId},
                                {"openable", row.openable},
                                {"state", row.state},
                                {"version", TextOrNull(row.version)}});
        }
        terminal.Out(Dump({{"printers", printers}}));
        return kExitUpdated;
    }
    if (rows.empty()) {
        terminal.Out("No card printer is attached.\n");
        return kExitUpdated;
    }
    std::size_t serialWidth = 6, nameWidth = 4, stateWidth = 5;
    for (const Row& row : rows) {
        serialWidth = std::max(serialWidth, row.serial.size());
        nameWidth = std::max(nameWidth, row.hasName ? row.name.size() : 6);
        stateWidth = std::max(stateWidth, row.state.size());
    }
    terminal.Out(Column("SERIAL", serialWidth) + "  " + Column("NAME", nameWidth) + "  " +
                 Column("STATE", stateWidth) + "  VERSION\n");
    for (const Row& row : rows) {
        const std::string version =
            row.version ? *row.version : (row.openable ? "(no answer)" : "-");
        terminal.Out(Column(row.serial.empty() ? "-" : row.serial, serialWidth) + "  " +
                     Column(row.hasName ? row.name : "(none)", nameWidth) + "  " +
                     Column(row.state, stateWidth) + "  " + version + "\n");
    }
    return kExitUpdated;
}

int UpdatePrinter(const platform::Services& services, ITerminal& terminal,
                  const UpdateRequest& request) {
    return UpdateCommand(services, terminal, request).Run();
}

int ShowHistory(const platform::Services& services, ITerminal& terminal, bool json) {
    // Each entry is told as it is read: the history may be of any size.
    HistoryFile history(*services.files, *services.system);
    std::uint64_t shown = 0;
    if (json) {
        // The document as Dump writes it, one entry at a time.
        terminal.Out("{\n  \"entries\": [");
        history.ForEach([&terminal, &shown](const HistoryEntry& entry) {
            // The history's own line format, so both read alike.
            const nlohmann::json value =
                nlohmann::json::parse(HistoryLine(entry), nullptr, /*allow_exceptions=*/false);
            if (value.is_discarded()) return;
            std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            std::string indented = shown == 0 ? "\n    " : ",\n    ";
            for (const char c : text) {
                indented += c;
                if (c == '\n') indented += "    ";
            }
            terminal.Out(indented);
            ++shown;
        });
        terminal.Out(shown == 0 ? "]\n}\n" : "\n  ]\n}\n");
        return kExitUpdated;
    }
    history.ForEach([&terminal, &shown](const HistoryEntry& entry) {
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
        terminal.Out(EscapeForTerminal(line) + "\n");
        ++shown;
    });
    if (shown == 0) terminal.Out("No update has been recorded.\n");
    return kExitUpdated;
}
