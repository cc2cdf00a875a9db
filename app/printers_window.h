// The printers window's logic: what `updates` finds (every attached printer,
// its state and version, the catalog's offer and the action an update of all
// printers would take), updates of one or all of them through the same
// catalog update as `update --all`, and this machine's history, all in the
// user's language. The front end draws it (platform/printers_window.h).
//
// Threads: every IPrintersWindowLogic call comes on the window's thread and
// returns at once; a look at the printers and each printer's update run on
// the logic's own pool and tell the window through IPrintersWindowView::Post.
// The window's state is the window thread's alone: no lock is held across a
// printer's I/O or a question to the user.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/updates_command.h"
#include "common/worker_pool.h"
#include "localization/translation_table.h"
#include "platform/platform.h"
#include "platform/printers_window.h"

struct PrintersWindowOptions {
    WString catalogFolder;          // empty: the configuration's `catalog`
    std::size_t atOnce = 4;         // printers updated at once at most
    std::size_t historyRows = 200;  // the newest lines of the history shown
};

class PrintersWindow : public platform::IPrintersWindowLogic {
public:
    // `about` shows the program's introduction (Help > About).
    PrintersWindow(const platform::Services& services, PrintersWindowOptions options,
                   std::function<void()> about);
    ~PrintersWindow() override;

    const platform::PrintersWindowTexts& Texts() const override { return m_texts; }
    void OnOpen(platform::IPrintersWindowView& view) override;
    void OnRefresh() override;
    void OnChooseCatalog() override;
    void OnUpdate(std::size_t row) override;
    void OnUpdateAll() override;
    void OnStop() override;
    void OnAbout() override;
    void OnDevicesChanged() override;
    bool OnCloseRequested() override;

private:
    struct Look;   // one look at the catalog, the printers and the history
    struct Batch;  // one "Update" or "Update all"

    WString Say(const char16_t* english) const { return m_language.Translate(english); }
    void StartLook();
    void Shown(std::shared_ptr<const Look> look);
    void Start(const std::vector<std::size_t>& planned);
    void RunOne(const std::shared_ptr<Batch>& batch, std::size_t row);
    void Ended(std::size_t row, platform::PrinterRowView shown);
    void JobDone();
    void Halt();
    std::size_t Restarting() const;
    platform::PrinterRowView RowOf(const JudgedPrinter& judged, bool trusted) const;
    WString OutcomeText(const struct PrinterOutcome& outcome) const;
    WString NotBegun() const;
    std::vector<platform::HistoryRowView> ReadHistory() const;

    const platform::Services& m_services;
    const PrintersWindowOptions m_options;
    const std::function<void()> m_about;
    TranslationTable m_language;
    platform::PrintersWindowTexts m_texts;
    platform::IPrintersWindowView* m_view = nullptr;

    // The window thread's alone.
    WString m_catalogFolder;
    std::shared_ptr<const Look> m_look;
    std::vector<platform::PrinterRowView> m_rows;
    std::shared_ptr<Batch> m_batch;  // while an update runs
    std::size_t m_jobs = 0;          // looks and updates not yet told back
    bool m_looking = false;
    bool m_lookAgain = false;  // the devices changed while busy
    bool m_closing = false;

    // Last: gone first, waiting for every job, while the above still stand.
    tessivon::WorkerPool m_pool;
};
