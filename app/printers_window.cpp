#include "app/printers_window.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

#include "app/attempt_stops.h"
#include "app/catalog_update.h"
#include "app/printer_lookup.h"
#include "app/printer_watch.h"
#include "common/wide_text.h"
#include "platform/forwarding_printers.h"
#include "update/firmware_catalog.h"
#include "update/history.h"
#include "update/history_recorder.h"

namespace {

using platform::PrinterRowView;
using platform::UpdateStage;

// A printer directory whose ports take no further byte once the user
// stopped the updates: a transfer under way breaks off there, and a
// printer that had not yet been sent "UPG" keeps its firmware. Reads stay
// open, so an attempt past "UPG" finishes as it would have.
class HaltablePrinters : public platform::ForwardingPrinterDirectory {
public:
    HaltablePrinters(platform::IPrinterDirectory& inner, const std::atomic<bool>& halted)
        : ForwardingPrinterDirectory(inner), m_halted(halted) {}

protected:
    std::unique_ptr<platform::IPrinterPort> Wrap(std::unique_ptr<platform::IPrinterPort> port,
                                                 const platform::AttachedPrinter&) override {
        return std::make_unique<Port>(std::move(port), m_halted);
    }

private:
    class Port : public platform::ForwardingPrinterPort {
    public:
        Port(std::unique_ptr<platform::IPrinterPort> inner, const std::atomic<bool>& halted)
            : ForwardingPrinterPort(std::move(inner)), m_halted(halted) {}
        platform::Status Write(const void* buffer, std::uint32_t length,
                               std::uint32_t& accepted) override {
            accepted = 0;
            if (m_halted) {
                return platform::Error(platform::ErrorKind::kRefused,
                                       "the user stopped the update");
            }
            return Inner().Write(buffer, length, accepted);
        }

    private:
        const std::atomic<bool>& m_halted;
    };

    const std::atomic<bool>& m_halted;
};

WString Wide(const std::string& utf8) { return Utf8ToWide(utf8); }

}  // namespace

struct PrintersWindow::Look {
    std::optional<LoadedCatalog> catalog;  // what `printers` point into
    std::optional<tessivon::Error> catalogProblem;
    WString shownFolder;
    std::vector<JudgedPrinter> printers;
    std::vector<platform::HistoryRowView> history;
};

struct PrintersWindow::Batch {
    Batch(const platform::Services& services, std::shared_ptr<const Look> seen,
          std::vector<std::size_t> rows)
        : look(std::move(seen)),
          planned(std::move(rows)),
          printers(*services.printers, halted),
          stops(services.stopControl, look->printers.size()),
          history(*services.files, *services.system, *services.clock, services.systemLog, {}) {}

    const std::shared_ptr<const Look> look;
    const std::vector<std::size_t> planned;
    std::atomic<bool> halted{false};
    std::atomic<std::size_t> next{0};  // the plan's next printer to begin
    HaltablePrinters printers;
    AttemptStops stops;
    HistoryRecorder history;
    std::size_t left = 0;  // the window thread's
    // Last: gone first, before what a stop from outside reads.
    platform::StopActionScope stopAction;
};

PrintersWindow::PrintersWindow(const platform::Services& services, PrintersWindowOptions options,
                               std::function<void()> about)
    : m_services(services),
      m_options(std::move(options)),
      m_about(std::move(about)),
      m_catalogFolder(m_options.catalogFolder),
      // The updates' threads, and one for a look at the printers.
      m_pool((m_options.atOnce == 0 ? 16 : m_options.atOnce) + 1) {
    // The looks and the updates sum and check firmware on the pool's
    // threads at once: what they share is started here, on one thread.
    PrepareConcurrentAttempts();
    // No hand-off names a language: the user's own, as the system names it.
    m_language.UseBuiltIn(LanguageOfLocale(services.system->UserLocale()));
    platform::PrintersWindowTexts& t = m_texts;
    t.title = u"Tessivon Updater";
    t.printers = Say(u"Printers");
    t.history = Say(u"History");
    t.catalog = Say(u"Catalog:");
    t.chooseCatalog = Say(u"Choose catalog...");
    t.refresh = Say(u"Refresh");
    t.update = Say(u"Update");
    t.updateAll = Say(u"Update all");
    t.stop = Say(u"Stop");
    t.close = Say(u"Exit");
    t.about = Say(u"About");
    t.cancel = Say(u"Cancel");
    t.name = Say(u"Name");
    t.serial = Say(u"Serial number");
    t.state = Say(u"State");
    t.version = Say(u"Installed");
    t.offer = Say(u"Offered");
    t.action = Say(u"Action");
    t.progress = Say(u"Progress");
    t.time = Say(u"Time");
    t.printer = Say(u"Printer");
    t.versions = Say(u"Versions");
    t.outcome = Say(u"Outcome");
    t.reason = Say(u"Reason");
    t.notes = Say(u"Release notes:");
    t.trusted = Say(u"signed by a trusted key");
    t.untrusted = Say(u"not signed by a trusted key");
    t.queued = Say(u"waiting for its turn");
    t.checking = Say(u"checking");
    t.sending = Say(u"Sending firmware:");
    t.confirming = Say(u"waiting for the printer's confirmation");
    t.restarting = Say(u"The printer is installing the firmware:");
    t.restartWarning = Say(u"Do not switch off or unplug the printer.");
    t.secondsLeft = Say(u"s left");
}

PrintersWindow::~PrintersWindow() = default;

void PrintersWindow::OnOpen(platform::IPrintersWindowView& view) {
    m_view = &view;
    // A printer plugged in or pulled out is looked at on the window's
    // thread, like a Refresh: the watch's own thread only says so.
    m_watch = WatchPrinters(m_services, [this] { m_view->Post([this] { OnDevicesChanged(); }); });
    StartLook();
}

void PrintersWindow::OnRefresh() {
    if (m_batch || m_closing) return;
    if (m_looking) {
        m_lookAgain = true;
        return;
    }
    StartLook();
}

void PrintersWindow::OnDevicesChanged() {
    if (m_closing) return;
    // During an update the rows stand for the printers of its plan: the
    // list is looked at again once it has ended.
    if (m_batch || m_looking) {
        m_lookAgain = true;
        return;
    }
    StartLook();
}

void PrintersWindow::OnChooseCatalog() {
    if (m_batch || m_closing) return;
    const WString chosen = m_view->ChooseFolder(m_catalogFolder);
    if (chosen.empty()) return;
    m_catalogFolder = chosen;
    OnRefresh();
}

void PrintersWindow::OnAbout() {
    if (m_about) m_about();
}

void PrintersWindow::StartLook() {
    m_looking = true;
    m_lookAgain = false;
    ++m_jobs;
    m_view->ShowActivity(true, false);
    const WString folder = m_catalogFolder;
    m_pool.Submit([this, folder] {
        auto look = std::make_shared<Look>();
        tessivon::Result<std::optional<LoadedCatalog>> loaded =
            LoadConfiguredCatalog(m_services, folder);
        if (!loaded) {
            look->catalogProblem = loaded.GetError();
        } else if (loaded.Value()) {
            look->catalog = std::move(*loaded.Value());
            look->shownFolder = Wide(ShownCatalogFolder(m_services, *look->catalog));
        }
        // Without a usable catalog the printers are still listed and asked
        // their version: nothing is offered to them.
        const Catalog none;
        look->printers = JudgePrinters(m_services, look->catalog ? look->catalog->catalog : none);
        look->history = ReadHistory();
        std::shared_ptr<const Look> seen = std::move(look);
        m_view->Post([this, seen] { Shown(seen); });
    });
}

void PrintersWindow::Shown(std::shared_ptr<const Look> look) {
    m_looking = false;
    m_look = std::move(look);
    platform::CatalogView catalog;
    const bool trusted = m_look->catalog && m_look->catalog->signatureVerified;
    if (m_look->catalogProblem) {
        // The heading says in the user's language what the message's first
        // words say in English: only the cause follows it.
        std::string cause = m_look->catalogProblem->Message();
        const std::string said = std::string(kCatalogUnusable) + ": ";
        if (cause.compare(0, said.size(), said) == 0) cause.erase(0, said.size());
        catalog.summary = Say(u"The firmware catalog cannot be used:") + u" " + Wide(cause);
    } else if (!m_look->catalog) {
        catalog.summary =
            Say(u"No firmware catalog is named: choose its folder, or name it as "
                u"catalog in updater.conf.");
    } else {
        catalog.folder = m_look->shownFolder;
        catalog.trusted = trusted;
        catalog.summary = Wide(std::to_string(m_look->catalog->catalog.firmware.size())) + u" " +
                          Say(u"firmware files") + u", " +
                          (trusted ? m_texts.trusted : m_texts.untrusted);
    }
    m_view->ShowCatalog(catalog);
    // What an update just did stays in view after the printers were looked
    // at again, for each printer still there.
    std::vector<PrinterRowView> before = std::move(m_rows);
    m_rows.clear();
    for (const JudgedPrinter& judged : m_look->printers) {
        PrinterRowView row = RowOf(judged, trusted);
        for (const PrinterRowView& old : before) {
            if (old.stage != UpdateStage::kEnded || old.serial != row.serial ||
                old.name != row.name) {
                continue;
            }
            row.stage = old.stage;
            row.outcome = old.outcome;
            row.failed = old.failed;
        }
        m_rows.push_back(std::move(row));
    }
    // A printer that left during its update stays, as gone, with what
    // became of it; it cannot be updated from here.
    for (PrinterRowView& old : before) {
        if (old.stage != UpdateStage::kEnded) continue;
        const bool listed = std::any_of(m_rows.begin(), m_rows.end(), [&old](const auto& row) {
            return row.serial == old.serial && row.name == old.name;
        });
        if (listed) continue;
        old.state = Say(u"gone");
        old.action = Say(u"cannot be opened");
        old.reason.clear();
        old.updatable = false;
        m_rows.push_back(std::move(old));
    }
    m_view->ShowPrinters(m_rows);
    m_view->ShowHistory(m_look->history);
    JobDone();
}

PrinterRowView PrintersWindow::RowOf(const JudgedPrinter& judged, bool trusted) const {
    PrinterRowView row;
    const PrinterUpdate& line = judged.line;
    row.name = line.hasName ? Wide(line.name) : Say(u"(no name)");
    row.serial = Wide(line.serial);
    const platform::Status& openable = judged.listed.openable;
    if (openable.Is(platform::ErrorKind::kBusy)) {
        row.state = Say(u"busy");
    } else if (openable.Is(platform::ErrorKind::kDenied)) {
        row.state = Say(u"permission denied");
    } else if (!openable.Ok()) {
        row.state = Say(u"gone");
    } else if (!line.installed) {
        row.state = Say(u"silent");
    } else {
        row.state = Say(u"ready");
    }
    row.version = line.installed ? Wide(*line.installed) : WString();
    if (judged.offer != nullptr) {
        row.offer = Wide(judged.offer->version.text);
        row.notes = Wide(judged.offer->notes);
        (void)trusted;
    }
    if (!m_look->catalog) {
        row.action = Say(u"no catalog");
    } else if (line.action == kActionUpdate) {
        row.action = Say(u"will be updated to") + u" " + row.offer;
        row.updatable = true;
    } else if (line.action == kActionUpToDate) {
        row.action = Say(u"up to date");
    } else if (line.action == kActionNoFirmware) {
        row.action = Say(u"no firmware of its family in the catalog");
    } else if (line.action == kActionCannotOpen) {
        row.action = Say(u"cannot be opened");
    } else {
        row.action = Say(u"version unknown");
    }
    if (line.reason) row.reason = Wide(*line.reason);
    return row;
}

void PrintersWindow::OnUpdate(std::size_t row) {
    if (m_batch || m_looking || m_closing || !m_look || row >= m_rows.size()) return;
    if (!m_rows[row].updatable) return;
    Start({row});
}

void PrintersWindow::OnUpdateAll() {
    if (m_batch || m_looking || m_closing || !m_look) return;
    std::vector<std::size_t> planned;
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].updatable) planned.push_back(row);
    }
    if (planned.empty()) {
        m_view->Tell(Say(u"No printer is behind the catalog: nothing to update."));
        return;
    }
    Start(planned);
}

void PrintersWindow::Start(const std::vector<std::size_t>& planned) {
    // One question for the plan, naming each printer and its versions.
    WString question = Say(u"Send the new firmware to these printers?") + u"\n";
    for (const std::size_t row : planned) {
        const PrinterRowView& shown = m_rows[row];
        question += u"\n" + shown.name +
                    (shown.serial.empty() ? u"" : u" (" + shown.serial + u")") + u": " +
                    shown.version + u" \u2192 " + shown.offer;
    }
    question += u"\n\n" + m_texts.restartWarning;
    if (!m_view->Ask(question)) return;

    m_batch = std::make_shared<Batch>(m_services, m_look, planned);
    m_batch->left = planned.size();
    Batch& batch = *m_batch;
    // A stop from outside records where every printer stands, as
    // `update --all` does: the ones past "UPG" as updated.
    if (m_services.stopControl != nullptr) {
        m_services.stopControl->RunUninterrupted([&batch, this] {
            batch.stopAction =
                m_services.stopControl->InstallStopAction([&batch] { batch.stops.RunActions(); });
        });
    }
    for (const std::size_t row : planned) {
        m_rows[row].stage = UpdateStage::kQueued;
        m_rows[row].outcome.clear();
        m_view->ShowPrinter(row, m_rows[row]);
    }
    m_view->ShowActivity(false, true);
    // At most `atOnce` printers at a time, each job taking the next printer
    // of the plan until none is left.
    m_jobs += planned.size();
    const std::size_t workers =
        std::min(m_options.atOnce == 0 ? planned.size() : m_options.atOnce, planned.size());
    for (std::size_t i = 0; i < workers; ++i) {
        std::shared_ptr<Batch> shared = m_batch;
        m_pool.Submit([this, shared] {
            for (std::size_t next = shared->next++; next < shared->planned.size();
                 next = shared->next++) {
                RunOne(shared, shared->planned[next]);
            }
        });
    }
}

void PrintersWindow::RunOne(const std::shared_ptr<Batch>& batch, std::size_t row) {
    const JudgedPrinter& judged = batch->look->printers[row];
    if (batch->halted) {
        const WString text = NotBegun();
        m_view->Post([this, row, text] {
            PrinterRowView ended = m_rows[row];
            ended.stage = UpdateStage::kEnded;
            ended.outcome = text;
            ended.failed = true;
            Ended(row, std::move(ended));
        });
        return;
    }

    // Tells the window how far the attempt got: every change of stage, and
    // the transfer by whole percents (a large file would otherwise flood
    // the window).
    class Party : public IAttemptProgress, public IAttemptQuestions {
    public:
        Party(PrintersWindow& window, Batch& batch, std::size_t row)
            : m_window(window), m_batch(batch), m_row(row) {}
        void Summed(const AttemptFigures&) override {}
        void Transfer(platform::ProgressPhase phase, std::uint64_t done,
                      std::uint64_t total) override {
            UpdateStage stage = UpdateStage::kSending;
            if (phase == platform::ProgressPhase::kWaiting) stage = UpdateStage::kRestarting;
            if (phase == platform::ProgressPhase::kDone) return;
            if (stage == UpdateStage::kSending && total != 0 && done >= total) {
                stage = UpdateStage::kConfirming;
            }
            const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
            if (stage == m_stage && percent == m_percent) return;
            m_stage = stage;
            m_percent = percent;
            PrintersWindow& window = m_window;
            const std::size_t row = m_row;
            window.m_view->Post([&window, row, stage, done, total] {
                PrinterRowView& shown = window.m_rows[row];
                shown.stage = stage;
                shown.done = done;
                shown.total = total;
                window.m_view->ShowPrinter(row, shown);
            });
        }
        void Restarted() override {}
        void FileCloseFailed() override {}
        // The plan was asked about; a stop since then sends nothing.
        bool MaySend(const AttemptFigures&) override { return !m_batch.halted; }

    private:
        PrintersWindow& m_window;
        Batch& m_batch;
        std::size_t m_row;
        UpdateStage m_stage = UpdateStage::kChecking;
        int m_percent = -1;
    };

    m_view->Post([this, row] {
        m_rows[row].stage = UpdateStage::kChecking;
        m_view->ShowPrinter(row, m_rows[row]);
    });
    Party party(*this, *batch, row);
    CatalogUpdateHooks hooks;
    hooks.printers = &batch->printers;
    hooks.stops = &batch->stops.For(row);
    hooks.progress = &party;
    hooks.questions = &party;
    const PrinterOutcome outcome =
        UpdateFromCatalog(m_services, *batch->look->catalog, judged, batch->history, hooks);
    const WString text = OutcomeText(outcome);
    const bool failed = outcome.failed;
    m_view->Post([this, row, text, failed] {
        PrinterRowView ended = m_rows[row];
        ended.stage = UpdateStage::kEnded;
        ended.outcome = text;
        ended.failed = failed;
        Ended(row, std::move(ended));
    });
}

WString PrintersWindow::OutcomeText(const PrinterOutcome& outcome) const {
    const WString reason = outcome.reason ? u": " + Wide(*outcome.reason) : WString();
    if (outcome.outcome == kOutcomeUpdated && !outcome.reason) {
        return Say(u"Updated: the printer took the firmware and restarted.");
    }
    if (outcome.outcome == kOutcomeUpdated) {
        // Interrupted past "UPG": the printer installs the firmware.
        return Say(u"updated") + reason + u". " + m_texts.restartWarning;
    }
    if (outcome.outcome == kOutcomeFailed) {
        return Say(u"failed") + reason + u". " + Say(u"The printer was not changed.") + u" " +
               Say(u"Check that it is turned on and connected, then update it again.");
    }
    if (outcome.outcome == kOutcomeRefused) {
        return Say(u"refused") + reason + u". " + Say(u"Nothing was sent to the printer.");
    }
    if (outcome.outcome == kOutcomeCancelled) return Say(u"cancelled") + reason + u".";
    if (outcome.outcome == kOutcomeInterrupted) {
        return Say(u"interrupted") + reason + u". " + Say(u"The printer was not changed.");
    }
    // Could not be opened (gone, busy or refused to this user): the reason
    // says so, with what to do.
    return (outcome.reason ? Wide(*outcome.reason) : Say(u"cannot be opened")) + u" " +
           Say(u"Check that it is turned on and connected, then update it again.");
}

void PrintersWindow::Ended(std::size_t row, PrinterRowView shown) {
    m_rows[row] = std::move(shown);
    m_view->ShowPrinter(row, m_rows[row]);
    if (--m_batch->left == 0) {
        // Every attempt has ended: a stop from outside has nothing left to
        // tell, and the history shows what the run wrote.
        if (m_services.stopControl != nullptr) {
            Batch& batch = *m_batch;
            m_services.stopControl->RunUninterrupted([&batch] { batch.stopAction.Reset(); });
        }
        m_batch.reset();
        m_view->ShowActivity(false, false);
        m_lookAgain = true;
    }
    JobDone();
}

void PrintersWindow::JobDone() {
    --m_jobs;
    if (m_jobs != 0) return;
    m_view->ShowActivity(false, false);
    if (m_closing) {
        m_watch.reset();
        m_view->Close();
        return;
    }
    // The printers restarted with new versions, or came and went meanwhile.
    if (m_lookAgain) {
        StartLook();
    }
}

std::size_t PrintersWindow::Restarting() const {
    return static_cast<std::size_t>(std::count_if(
        m_rows.begin(), m_rows.end(),
        [](const PrinterRowView& row) { return row.stage == UpdateStage::kRestarting; }));
}

WString PrintersWindow::NotBegun() const {
    PrinterOutcome outcome;
    outcome.outcome = kOutcomeCancelled;
    outcome.reason = "the updates were stopped before it began; nothing was sent";
    return OutcomeText(outcome);
}

void PrintersWindow::Halt() {
    if (!m_batch) return;
    m_batch->halted = true;
    // The printers still waiting for their turn are not begun: said at
    // once (their jobs, when they come, only confirm it).
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].stage != UpdateStage::kQueued) continue;
        m_rows[row].stage = UpdateStage::kEnded;
        m_rows[row].outcome = NotBegun();
        m_rows[row].failed = true;
        m_view->ShowPrinter(row, m_rows[row]);
    }
    if (Restarting() != 0) {
        m_view->Tell(Say(u"A printer is installing its new firmware and restarting. Do not switch "
                         u"it off or unplug it: the updater waits until it is done.") +
                     u"\n\n" + Say(u"Nothing further is sent to the other printers."));
    }
}

void PrintersWindow::OnStop() { Halt(); }

bool PrintersWindow::OnCloseRequested() {
    if (m_jobs == 0) {
        m_watch.reset();
        return true;
    }
    m_closing = true;
    Halt();
    return false;
}

std::vector<platform::HistoryRowView> PrintersWindow::ReadHistory() const {
    std::deque<HistoryEntry> newest;
    HistoryFile file(*m_services.files, *m_services.system);
    const tessivon::Status read = file.ForEach([this, &newest](const HistoryEntry& entry) {
        newest.push_back(entry);
        if (newest.size() > m_options.historyRows) newest.pop_front();
    });
    std::vector<platform::HistoryRowView> rows;
    if (!read && !read.Is(platform::ErrorKind::kGone)) {
        platform::HistoryRowView row;
        row.outcome = Say(u"The history cannot be read:");
        row.reason = Wide(read.GetError().Message());
        rows.push_back(std::move(row));
        return rows;
    }
    for (auto entry = newest.rbegin(); entry != newest.rend(); ++entry) {
        platform::HistoryRowView row;
        row.time = Wide(entry->time);
        row.printer = Wide(entry->printerName) +
                      (entry->serial.empty() ? WString() : u" (" + Wide(entry->serial) + u")");
        row.versions = Wide(entry->versionBefore) + u" \u2192 " + Wide(entry->versionOffered);
        row.outcome = Say(Wide(entry->outcome).c_str());
        row.reason = Wide(entry->reason);
        rows.push_back(std::move(row));
    }
    return rows;
}
