// The printers window: every attached printer, the catalog's offer for it,
// updates of one or all of them, and this machine's update history.
//
// The window's logic (app's PrintersWindow) is written once against
// IPrintersWindowView; each graphical front end draws the view and runs the
// window through IPrintersWindowFramework. All texts arrive translated: the
// front end only lays them out.
//
// Threads: the framework calls the logic on its window thread only, and the
// logic calls the view's "Show" functions from any thread (the view copies
// what it is given and draws it on its window thread). Everything else of the
// view is for the window thread. Nothing here waits on a printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/types.h"

namespace platform {

// How far one printer's update is.
enum class UpdateStage {
    kNone,        // no update under way or ended in this window
    kQueued,      // in the plan, waiting for its turn
    kChecking,    // its version asked again, the firmware file summed and checked
    kSending,     // firmware bytes handed over: done/total in bytes
    kConfirming,  // sent whole, waiting for the printer's byte sum
    kRestarting,  // "UPG" went out: the printer installs and restarts
    kEnded,       // `outcome` says how it ended
};

// One printer's row: every text as the user reads it.
struct PrinterRowView {
    WString name;  // the installed name, or "(no name)" in the user's language
    WString serial;
    WString state;           // ready, busy, permission, silent or gone
    WString version;         // as the printer reports it; empty when it did not
    WString offer;           // the catalog's newest of its family; empty when none
    WString notes;           // that entry's release notes
    WString action;          // what "Update all" would do with it
    WString reason;          // why, where the action needs one
    bool updatable = false;  // "Update" would send it the offer

    UpdateStage stage = UpdateStage::kNone;
    std::uint64_t done = 0;   // kSending: bytes sent
    std::uint64_t total = 0;  // kSending: bytes in all; kRestarting: the wait in ms
    WString outcome;          // kEnded: how it ended, with its cause and next step
    bool failed = false;      // kEnded: not updated
};

struct CatalogView {
    WString folder;        // as the user knows it; empty when no catalog is named
    WString summary;       // what was found, or why it cannot be used
    bool trusted = false;  // signed by a trusted key
};

struct HistoryRowView {
    WString time;
    WString printer;   // name and serial
    WString versions;  // from and offered
    WString outcome;
    WString reason;
};

// The window's own texts (title, buttons, headings), translated.
struct PrintersWindowTexts {
    WString title;
    WString printers, history, catalog;
    WString chooseCatalog, refresh, update, updateAll, stop, close, about, cancel;
    WString name, serial, state, version, offer, action, progress;
    WString time, printer, versions, outcome, reason;
    WString notes, trusted, untrusted;
    // The stages of an update as its row shows them.
    WString queued, checking, sending, confirming, restarting;
    WString restartWarning;  // "do not switch off or unplug"
    WString secondsLeft;     // joined to a count: "15 s left"
};

class IPrintersWindowView {
public:
    virtual ~IPrintersWindowView() = default;

    // From any thread; drawn on the window thread.
    virtual void ShowCatalog(const CatalogView& catalog) = 0;
    virtual void ShowPrinters(const std::vector<PrinterRowView>& rows) = 0;
    virtual void ShowPrinter(std::size_t row, const PrinterRowView& printer) = 0;
    virtual void ShowHistory(const std::vector<HistoryRowView>& rows) = 0;
    // Whether the printers are being looked at or updated: the buttons that
    // would start something else are disabled meanwhile, "Stop" enabled
    // while an update runs.
    virtual void ShowActivity(bool looking, bool updating) = 0;
    // Runs `step` on the window thread, after what was shown before it.
    virtual void Post(std::function<void()> step) = 0;

    // Window thread only. A Yes/No question owned by the window; blocks
    // (the window stays drawn) until answered.
    virtual bool Ask(const WString& question) = 0;
    // A box owned by the window with an OK button.
    virtual void Tell(const WString& text) = 0;
    // The system's folder dialog; empty when the user cancels.
    virtual WString ChooseFolder(const WString& start) = 0;
    // Ends the window; Run then returns.
    virtual void Close() = 0;
};

// What the front end calls on the window's logic, on its window thread.
class IPrintersWindowLogic {
public:
    virtual ~IPrintersWindowLogic() = default;
    virtual const PrintersWindowTexts& Texts() const = 0;
    // Once the window exists; `view` stays valid until Run returns.
    virtual void OnOpen(IPrintersWindowView& view) = 0;
    virtual void OnRefresh() = 0;
    virtual void OnChooseCatalog() = 0;
    virtual void OnUpdate(std::size_t row) = 0;
    virtual void OnUpdateAll() = 0;
    virtual void OnStop() = 0;
    virtual void OnAbout() = 0;
    // The system says a device came or went.
    virtual void OnDevicesChanged() = 0;
    // The user asks to close the window: true closes it now; false keeps
    // it open (it closes through IPrintersWindowView::Close once the
    // printers are safe).
    virtual bool OnCloseRequested() = 0;
};

class IPrintersWindowFramework {
public:
    virtual ~IPrintersWindowFramework() = default;
    // Shows the window and returns once it closed.
    virtual void Run(IPrintersWindowLogic& logic) = 0;
};

}  // namespace platform
