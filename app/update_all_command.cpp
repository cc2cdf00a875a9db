#include "app/update_all_command.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/attempt_stops.h"
#include "app/catalog_documents.h"
#include "app/catalog_update.h"
#include "app/printer_lookup.h"
#include "app/run_ending.h"
#include "app/terminal_rendering.h"
#include "app/updates_command.h"
#include "catalog/firmware_version.h"
#include "common/terminal_text.h"
#include "common/worker_pool.h"
#include "link/printer_link.h"
#include "protocol/message_protocol.h"
#include "update/history_recorder.h"
#include "update/reason_codes.h"
#include "update/update_attempt.h"

namespace {

using nlohmann::json;

// How long a stop's report waits for a line another thread is writing: it
// must not wait on anyone for long, and a line cut by another is the lesser
// harm.
constexpr std::chrono::milliseconds kStopWaitsForTerminal{200};

// The terminal of several attempts at once: each text goes out whole, never
// into the middle of another's line, and a progress block is drawn whole.
class SharedTerminal : public ITerminal {
public:
    explicit SharedTerminal(ITerminal& inner) : m_inner(inner) {}

    void Out(const std::string& text) override {
        Held([&] { m_inner.Out(text); });
    }
    void Err(const std::string& text) override {
        Held([&] { m_inner.Err(text); });
    }
    bool Confirm(const std::string& question) override {
        bool answer = false;
        Held([&] { answer = m_inner.Confirm(question); });
        return answer;
    }
    bool OutputIsTerminal() override { return m_inner.OutputIsTerminal(); }
    bool InputIsTerminal() override { return m_inner.InputIsTerminal(); }
    bool ErrorIsTerminal() override { return m_inner.ErrorIsTerminal(); }
    std::optional<int> ErrorColumns() override { return m_inner.ErrorColumns(); }

    // Runs `writes` with the terminal to itself.
    void Held(const std::function<void()>& writes) {
        const Hold hold(*this, std::nullopt);
        writes();
    }
    // The same for a stop: it waits briefly at most, then writes anyway,
    // and so do the writes it makes meanwhile.
    void HeldForStop(const std::function<void()>& writes) {
        const Hold hold(*this, kStopWaitsForTerminal);
        writes();
    }

private:
    // Holds the terminal for the calling thread, again and again within one
    // hold (a progress board writes through the terminal it is drawn on).
    // Made of a plain mutex and a condition variable rather than a timed
    // mutex: ThreadSanitizer follows those (the timed mutex's wait is a call
    // its runtime does not see, so it took every stop for a wrong unlock).
    class Hold {
    public:
        Hold(SharedTerminal& terminal, std::optional<std::chrono::milliseconds> bound)
            : m_terminal(terminal) {
            std::unique_lock<std::mutex> lock(terminal.m_ownerMutex);
            const std::thread::id me = std::this_thread::get_id();
            if (terminal.m_owner == me) {
                ++terminal.m_depth;
                m_counted = true;
                return;
            }
            if (terminal.m_intruder == me) return;
            const auto free = [&terminal] { return terminal.m_depth == 0; };
            if (!bound) {
                terminal.m_freed.wait(lock, free);
            } else if (!terminal.m_freed.wait_for(lock, *bound, free)) {
                terminal.m_intruder = me;
                m_intruding = true;
                return;
            }
            terminal.m_owner = me;
            terminal.m_depth = 1;
            m_counted = true;
        }
        ~Hold() {
            const std::lock_guard<std::mutex> lock(m_terminal.m_ownerMutex);
            if (m_intruding) m_terminal.m_intruder = std::thread::id();
            if (!m_counted || --m_terminal.m_depth > 0) return;
            m_terminal.m_owner = std::thread::id();
            m_terminal.m_freed.notify_all();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        SharedTerminal& m_terminal;
        bool m_counted = false;    // one of the owner's holds
        bool m_intruding = false;  // a stop's, writing without the terminal
    };

    ITerminal& m_inner;
    std::mutex m_ownerMutex;  // over the three below
    std::condition_variable m_freed;
    std::thread::id m_owner;     // the thread that holds the terminal
    int m_depth = 0;             // how many of its holds are open
    std::thread::id m_intruder;  // a stop that gave up waiting for it
};

std::string Label(const PrinterUpdate& line) {
    const std::string name = line.hasName ? "\"" + line.name + "\"" : "a printer with no name";
    return name + (line.serial.empty() ? std::string() : " (serial " + line.serial + ")");
}

// One `update --all`: the plan, the printers' attempts on up to `jobs`
// threads, and what became of each printer.
class UpdateAllRun {
public:
    UpdateAllRun(const platform::Services& services, ITerminal& terminal,
                 const UpdateAllRequest& request, const LoadedCatalog& loaded,
                 std::vector<JudgedPrinter> printers, RunEnding& ending)
        : m_services(services),
          m_ending(ending),
          m_terminal(terminal),
          m_request(request),
          m_loaded(loaded),
          m_printers(std::move(printers)),
          m_runs(m_printers.size()),
          m_stops(services.stopControl, m_printers.size()),
          m_history(*services.files, *services.system, *services.clock, services.systemLog,
                    [this](const std::string& line) { m_terminal.Err(line); }) {}

    int Run();

private:
    // Where a printer of the plan stands; changed only in uninterrupted
    // steps (or by the stop itself), read by a stop.
    struct PrinterRun {
        std::optional<HistoryEntry> recorded;  // its attempt's line, whoever wrote it
        std::optional<PrinterOutcome> ended;   // as its thread found it
    };

    // The attempt's side of one printer: its progress on its line, no
    // question (the plan was asked about).
    class Party : public IAttemptProgress, public IAttemptQuestions {
    public:
        Party(UpdateAllRun& run, std::size_t printer) : m_run(run), m_printer(printer) {}
        void Summed(const AttemptFigures&) override {}
        void Transfer(platform::ProgressPhase phase, std::uint64_t done,
                      std::uint64_t total) override {
            m_run.Progress(m_printer, phase, done, total);
        }
        void Restarted() override {}
        void FileCloseFailed() override {}
        bool MaySend(const AttemptFigures&) override { return true; }

    private:
        UpdateAllRun& m_run;
        std::size_t m_printer;
    };

    // The progress board's line of a printer of the plan.
    void Board(std::size_t printer,
               const std::function<void(PrinterProgressBoard&, std::size_t)>& draw) {
        m_terminal.Held([&] { draw(*m_board, m_rowOf[printer]); });
    }
    void Say(const std::string& line) {
        if (!m_request.json && !m_request.quiet) m_terminal.Out(EscapeForTerminal(line) + "\n");
    }
    // A printer's end: a failure goes to standard error whatever --quiet
    // or --json say (a log or a monitor reads it there), the rest is said.
    void Tell(const std::string& line, bool failed) {
        if (failed) {
            m_terminal.Err("tessivon-updater: " + EscapeForTerminal(line) + "\n");
        } else {
            Say(line);
        }
    }
    void Progress(std::size_t printer, platform::ProgressPhase phase, std::uint64_t done,
                  std::uint64_t total);
    void Work();
    PrinterOutcome UpdateOne(std::size_t printer);
    // What a printer left alone, or not updated for the plan's sake, is.
    PrinterOutcome Unplanned(const JudgedPrinter& judged) const;
    std::string EndLine(std::size_t printer, const PrinterOutcome& outcome) const;
    json Document(const std::vector<std::optional<PrinterOutcome>>& outcomes, int exitCode) const;
    // A stop from outside, on its own thread; the process ends with
    // `exitCode`.
    void TellStop(int exitCode);
    // Records, says and documents where each planned printer stands when
    // the run ends early (a stop, or a failure that broke it off).
    void TellUnfinished(int exitCode, const std::string& cause);
    // The run broke off with `failure` on one of its threads: ended as a
    // stop ends it, with exit code 1.
    int EndBrokenOff(const std::exception_ptr& failure);

    const platform::Services& m_services;
    RunEnding& m_ending;
    SharedTerminal m_terminal;
    const UpdateAllRequest& m_request;
    const LoadedCatalog& m_loaded;
    const std::vector<JudgedPrinter> m_printers;
    std::vector<PrinterRun> m_runs;
    std::vector<std::size_t> m_planned;
    std::size_t m_nextPlanned = 0;  // in an uninterrupted step
    bool m_brokenOff = false;       // in an uninterrupted step: no printer starts
    bool m_declined = false;
    AttemptStops m_stops;
    HistoryRecorder m_history;
    std::optional<PrinterProgressBoard> m_board;  // once the plan is known
    std::vector<std::size_t> m_rowOf;             // a printer's line on the board
};

void UpdateAllRun::Progress(std::size_t printer, platform::ProgressPhase phase, std::uint64_t done,
                            std::uint64_t total) {
    Board(printer, [&](PrinterProgressBoard& board, std::size_t row) {
        if (phase == platform::ProgressPhase::kWaiting) {
            board.Say(row,
                      "took the firmware, restarting: " + std::to_string(total / 1000) + " s wait");
        } else {
            board.Show(row, phase, done, total);
        }
    });
}

PrinterOutcome UpdateAllRun::Unplanned(const JudgedPrinter& judged) const {
    PrinterOutcome outcome;
    if (judged.newest != nullptr) {
        outcome.outcome = kOutcomeCancelled;
        outcome.reason = "nothing was sent";
        outcome.reasonCode = kReasonDeclined;
        outcome.failed = true;
        return outcome;
    }
    outcome.outcome = judged.line.action;
    outcome.reason = judged.line.reason;
    if (judged.line.action == kActionCannotOpen) {
        outcome.reasonCode = OpenFailureCode(judged.listed.openable);
    } else if (judged.line.action == kActionUnknownVersion) {
        outcome.reasonCode = kReasonVersionUnreported;
    }
    outcome.failed = outcome.reasonCode.has_value();
    return outcome;
}

PrinterOutcome UpdateAllRun::UpdateOne(std::size_t printer) {
    const JudgedPrinter& judged = m_printers[printer];
    CatalogUpdateHooks hooks;
    hooks.stops = &m_stops.For(printer);
    // The attempt's line, whoever writes it, is where a stop finds the
    // printer's state.
    hooks.recorded = [this, printer](const HistoryEntry& line) { m_runs[printer].recorded = line; };
    hooks.tellStop = [this, printer](const HistoryEntry& line, int) {
        m_runs[printer].recorded = line;
    };
    if (m_request.verify) {
        const platform::AttachedPrinter& attached = judged.listed.printer;
        hooks.verifyAfterRestart = [this, printer, &attached] {
            Board(printer, [](PrinterProgressBoard& board, std::size_t row) {
                board.Say(row, "verifying: reconnecting");
            });
            return ReadVersionAfterRestart(m_services, attached);
        };
    }
    Party party(*this, printer);
    hooks.progress = &party;
    hooks.questions = &party;
    // A printer past "UPG" whose attempt broke off with an exception is
    // recorded as updated, as a stop would record it.
    hooks.brokeOff = [this, printer] { m_stops.RunActionOf(printer); };
    return UpdateFromCatalog(m_services, m_loaded, judged, m_history, hooks);
}

void UpdateAllRun::Work() {
    for (;;) {
        // Taken in a step: once a stop has begun, no printer starts.
        std::optional<std::size_t> printer;
        m_stops.RunUninterrupted([this, &printer] {
            if (m_brokenOff || m_nextPlanned == m_planned.size()) return;
            printer = m_planned[m_nextPlanned++];
        });
        if (!printer) return;
        Board(*printer, [](PrinterProgressBoard& board, std::size_t row) {
            board.Say(row, "asking its version");
        });
        PrinterOutcome outcome;
        try {
            outcome = UpdateOne(*printer);
        } catch (...) {
            m_stops.RunUninterrupted([this] { m_brokenOff = true; });
            throw;
        }
        const std::string line = EndLine(*printer, outcome);
        const bool failed = outcome.failed;
        m_stops.RunUninterrupted([&] { m_runs[*printer].ended = std::move(outcome); });
        m_terminal.Held([&] {
            if (m_board->Drawn()) {
                m_board->Say(m_rowOf[*printer], line);
            } else {
                Tell(Label(m_printers[*printer].line) + ": " + line, failed);
            }
        });
    }
}

std::string UpdateAllRun::EndLine(std::size_t printer, const PrinterOutcome& outcome) const {
    std::string line = outcome.outcome + (outcome.reason ? ": " + *outcome.reason : std::string());
    if (m_request.verify && outcome.outcome == kOutcomeUpdated && !outcome.reason) {
        const std::string& offered = m_printers[printer].newest->version.text;
        if (!outcome.verifiedVersion) {
            line += "; not verified: the printer did not answer within " +
                    std::to_string(kVerifyWindowMs / 1000) + " s";
        } else if (*outcome.verifiedVersion == offered) {
            line += "; verified: it now reports " + *outcome.verifiedVersion;
        } else {
            line += "; not verified: it reports " + *outcome.verifiedVersion + ", not " + offered;
        }
    }
    return line;
}

json UpdateAllRun::Document(const std::vector<std::optional<PrinterOutcome>>& outcomes,
                            int exitCode) const {
    json results = json::array();
    for (std::size_t i = 0; i < m_printers.size(); ++i) {
        json line = PrinterUpdateObject(m_printers[i].line);
        const PrinterOutcome outcome = outcomes[i].value_or(Unplanned(m_printers[i]));
        line["outcome"] = outcome.outcome;
        line["reason"] = outcome.reason ? json(*outcome.reason) : json(nullptr);
        line["reason_code"] = outcome.reasonCode ? json(*outcome.reasonCode) : json(nullptr);
        line["cause_code"] = outcome.causeCode ? json(*outcome.causeCode) : json(nullptr);
        const bool verifiable = m_request.verify && outcome.outcome == kOutcomeUpdated;
        line["verified_version"] =
            verifiable && outcome.verifiedVersion ? json(*outcome.verifiedVersion) : json(nullptr);
        line["verified"] = verifiable
                               ? json(outcome.verifiedVersion == m_printers[i].newest->version.text)
                               : json(nullptr);
        results.push_back(std::move(line));
    }
    return {{"format", kUpdatesFormat},
            {"catalog", CatalogSummary(m_loaded, ShownCatalogFolder(m_services, m_loaded))},
            {"printers", results},
            {"exit_code", exitCode}};
}

void UpdateAllRun::TellStop(int exitCode) {
    // Every running attempt records its line first, as `update` does (the
    // ones past "UPG" as updated, the others as interrupted).
    m_stops.RunActions();
    TellUnfinished(exitCode, std::string());
}

void UpdateAllRun::TellUnfinished(int exitCode, const std::string& cause) {
    std::vector<std::optional<PrinterOutcome>> outcomes(m_printers.size());
    std::string said = cause;
    for (const std::size_t printer : m_planned) {
        PrinterRun& run = m_runs[printer];
        const JudgedPrinter& judged = m_printers[printer];
        if (run.recorded) {
            outcomes[printer] = OutcomeOfRecord(*run.recorded);
        } else if (run.ended) {
            outcomes[printer] = run.ended;  // it could not be opened: nothing to record
        } else {
            // Not begun, or still asking the version: it is not changed, and
            // the history says so too.
            HistoryEntry entry;
            entry.printerName = judged.line.name;
            entry.serial = judged.line.serial;
            entry.versionBefore = judged.line.installed.value_or(std::string());
            entry.versionOffered = judged.newest->version.text;
            entry.firmwareFile =
                WideToUtf8(m_services.files->ShownPath(CatalogFilePath(m_loaded, *judged.newest)));
            entry.outcome = kOutcomeInterrupted;
            entry.reasonCode = kReasonInterrupted;
            entry.reason = "interrupted before the update began";
            m_history.Record(entry, HistoryWait::kNever);
            outcomes[printer] = OutcomeOfRecord(entry);
        }
        const PrinterOutcome& outcome = *outcomes[printer];
        if (outcome.reasonCode != std::optional<std::string>(kReasonInterrupted)) continue;
        std::string where;
        if (outcome.outcome == kOutcomeUpdated) {
            where = "interrupted: the printer took firmware " + judged.newest->version.text +
                    " and is restarting; do not switch off or unplug it";
        } else {
            where = "interrupted: the printer was not changed";
            if (judged.line.installed)
                where += "; it still runs firmware " + *judged.line.installed;
        }
        said += "tessivon-updater: " + EscapeForTerminal(Label(judged.line) + ": " + where) + "\n";
    }
    m_terminal.HeldForStop([&] {
        if (m_board) m_board->Close();
        m_terminal.Err(said);
        if (m_request.json) {
            m_terminal.Out(
                Document(outcomes, exitCode).dump(2, ' ', false, json::error_handler_t::replace) +
                "\n");
        }
    });
}

int UpdateAllRun::EndBrokenOff(const std::exception_ptr& failure) {
    std::string why = "an unexpected failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        why = "not enough memory";
    } catch (const std::exception& thrown) {
        why = thrown.what();
    } catch (...) {
    }
    const std::string cause =
        "tessivon-updater: the update of the printers broke off: " + EscapeForTerminal(why) + "\n";
    // Told like a stop's report: a stop that comes meanwhile waits, and one
    // that came first ends the process before this says anything.
    m_ending.Tell(kExitFailed, [&] { TellUnfinished(kExitFailed, cause); });
    return kExitFailed;
}

int UpdateAllRun::Run() {
    std::vector<std::string> labels;
    m_rowOf.assign(m_printers.size(), 0);
    for (std::size_t i = 0; i < m_printers.size(); ++i) {
        if (m_printers[i].newest == nullptr) continue;
        m_planned.push_back(i);
        m_rowOf[i] = labels.size();
        labels.push_back(EscapeForTerminal(Label(m_printers[i].line)));
    }
    m_board.emplace(m_terminal, *m_services.clock, m_request.quiet || m_request.json,
                    std::move(labels));
    // From the plan on, a stop tells every printer (and replaces what the
    // command's start would tell).
    m_ending.TellOnStop([this](int exitCode) { TellStop(exitCode); });

    for (const std::size_t printer : m_planned) {
        const JudgedPrinter& judged = m_printers[printer];
        Say("Plan: " + Label(judged.line) + " from " + judged.line.installed.value_or("?") +
            " to " + judged.newest->version.text + " (" + judged.newest->file + ")" +
            (judged.newest->notes.empty() ? std::string() : ": " + judged.newest->notes));
    }
    if (!m_planned.empty() && !m_request.yes) {
        // Whoever answers learns where the firmware comes from and who
        // vouches for it.
        const std::string source =
            EscapeForTerminal(ShownCatalogFolder(m_services, m_loaded)) +
            (m_loaded.signatureVerified ? ", signed by key " + m_loaded.keyId : ", unsigned");
        m_declined = !m_terminal.Confirm("Update " + std::to_string(m_planned.size()) +
                                         (m_planned.size() == 1 ? " printer" : " printers") +
                                         " from the catalog " + source + "? [y/N] ");
    }
    // The printers left alone are said before the others begin.
    for (std::size_t i = 0; i < m_printers.size(); ++i) {
        if (m_printers[i].newest != nullptr && !m_declined) continue;
        const PrinterOutcome outcome = Unplanned(m_printers[i]);
        Tell(Label(m_printers[i].line) + ": " + outcome.outcome +
                 (outcome.reason ? ": " + *outcome.reason : std::string()),
             outcome.failed);
    }
    if (m_declined) m_stops.RunUninterrupted([this] { m_planned.clear(); });

    const std::size_t threads =
        std::min(m_request.jobs == 0 ? kDefaultUpdateJobs : m_request.jobs, m_planned.size());
    if (threads > 1) PrepareConcurrentAttempts();
    tessivon::WorkerPool workers(threads);
    const tessivon::PoolOutcome pool = workers.RunLoops(threads, [this] { Work(); });
    if (pool.failure) return EndBrokenOff(pool.failure);

    std::vector<std::optional<PrinterOutcome>> outcomes(m_printers.size());
    bool anyFailed = false;
    for (std::size_t i = 0; i < m_printers.size(); ++i) {
        outcomes[i] = m_runs[i].ended;
        anyFailed = anyFailed || outcomes[i].value_or(Unplanned(m_printers[i])).failed;
    }
    const int exitCode = m_printers.empty() ? kExitNoPrinter
                         : anyFailed        ? kExitFailed
                                            : kExitUpdated;
    // The end is told once: a stop from here on either told it first or
    // waits for it, and then ends the process with the code it names.
    m_ending.Tell(exitCode, [&] {
        m_board->Close();
        if (m_board->Drawn()) {
            // The lines above were redrawn in place: the outcomes stay in
            // the output as plain lines too.
            for (const std::size_t printer : m_planned) {
                Tell(Label(m_printers[printer].line) + ": " + EndLine(printer, *outcomes[printer]),
                     outcomes[printer]->failed);
            }
        }
        if (m_printers.empty() && !m_request.json) {
            m_terminal.Err("tessivon-updater: no card printer is attached\n");
        }
        if (m_request.json) {
            m_terminal.Out(
                Document(outcomes, exitCode).dump(2, ' ', false, json::error_handler_t::replace) +
                "\n");
        }
    });
    return exitCode;
}

// A refusal before any printer is asked: said on standard error and, with
// --json, as the document a script reads.
int RefuseBeforePlan(ITerminal& terminal, const UpdateAllRequest& request, RunEnding& ending,
                     const char* reasonCode, const std::string& reason, int exitCode) {
    ending.Tell(exitCode, [&] {
        terminal.Err("tessivon-updater: " + reason + "\n");
        if (request.json) {
            terminal.Out(CatalogRefusalDocument(reasonCode, reason, exitCode));
        }
    });
    return exitCode;
}

void TellStopBeforePlan(ITerminal& terminal, const UpdateAllRequest& request, int exitCode) {
    const std::string reason = "interrupted before any printer was updated";
    terminal.Err("tessivon-updater: " + reason + ": no printer was changed\n");
    if (request.json) terminal.Out(CatalogRefusalDocument(kReasonInterrupted, reason, exitCode));
}

}  // namespace

int UpdateAllPrinters(const platform::Services& services, ITerminal& terminal,
                      const UpdateAllRequest& request) {
    RunEnding ending(services.stopControl);
    if (!request.yes && !terminal.InputIsTerminal()) {
        // Whatever the input holds was not typed as the answer to a plan it
        // could not see; refused before any printer is asked.
        return RefuseBeforePlan(terminal, request, ending, kReasonNotInteractive,
                                "standard input is not a terminal, so the plan cannot be asked "
                                "about; pass --yes to update without the question",
                                kExitUsage);
    }
    // A stop before the plan stands (the catalog may be on a slow share,
    // the versions may take long to come) finds no printer changed.
    ending.TellOnStop([&terminal, &request](int exitCode) {
        TellStopBeforePlan(terminal, request, exitCode);
    });
    int exitCode = kExitFailed;
    const std::optional<LoadedCatalog> loaded = LoadCommandCatalog(
        services, terminal, request.catalogFolder, request.json, ending, exitCode);
    if (!loaded) return exitCode;
    std::vector<platform::ListedPrinter> attached = services.printers->ListAll();
    if (!request.printers.empty()) {
        // Each printer named must be there: a run that quietly skipped one
        // would leave it behind unnoticed.
        std::vector<platform::ListedPrinter> chosen;
        for (const WString& name : request.printers) {
            const platform::ListedPrinter* found = ChoosePrinter(attached, name);
            if (found == nullptr) {
                return RefuseBeforePlan(terminal, request, ending, kReasonPrinterNotFound,
                                        "no printer installed as \"" +
                                            EscapeForTerminal(WideToUtf8(name)) +
                                            "\" or of that serial is attached; nothing was sent",
                                        kExitNoPrinter);
            }
            const bool already = std::any_of(chosen.begin(), chosen.end(), [&](const auto& one) {
                return one.printer.locator == found->printer.locator;
            });
            if (!already) chosen.push_back(*found);
        }
        attached = std::move(chosen);
    }
    std::vector<JudgedPrinter> judged = JudgeListed(services, loaded->catalog, std::move(attached));
    if (request.family) {
        judged.erase(std::remove_if(judged.begin(), judged.end(),
                                    [&](const JudgedPrinter& one) {
                                        if (!one.line.installed) return false;
                                        const std::optional<FirmwareVersion> version =
                                            ParseFirmwareVersion(*one.line.installed);
                                        return version && version->family != *request.family;
                                    }),
                     judged.end());
    }
    UpdateAllRun run(services, terminal, request, *loaded, std::move(judged), ending);
    return run.Run();
}
