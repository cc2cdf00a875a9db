// Scripted message boxes and a scripted dialog framework for tests: they
// record what the program shows and answer from a queue.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/wait_observer.h"

namespace platform::sim {

struct ShownBox {
    WString text, caption;
    MbButtons buttons;
    MbIcon icon;
    bool ownedByDialog;
};

// Boxes without an owner window.
class ScriptedMessageBoxes : public IMessageBoxes {
public:
    // Answers for Retry/Cancel boxes, in order; when none is left: kCancel.
    void QueueAnswer(MbResult answer) { m_answers.push_back(answer); }
    const std::vector<ShownBox>& Shown() const { return m_shown; }  // the dialog's too
    void Record(const ShownBox& box) { m_shown.push_back(box); }
    // kOk for an OK box; the next queued answer for a Retry/Cancel box.
    MbResult NextAnswer(MbButtons buttons);

    MbResult Show(const WString& text, const WString& caption, MbButtons buttons,
                  MbIcon icon) override;

private:
    std::deque<MbResult> m_answers;
    std::vector<ShownBox> m_shown;
};

// RunModal calls OnInitDialog with a recording view, then feeds the queued
// commands (control::kUpdate, control::kExit, kIdCancel for Escape) one by one until
// the logic calls EndDialog. A dry queue acts as Escape; when the logic does
// not end the dialog on Escape, it ends with kIdCancel as a dialog does.
class ScriptedDialogs : public IDialogFramework {
public:
    explicit ScriptedDialogs(ScriptedMessageBoxes& boxes);
    ~ScriptedDialogs() override;

    void QueueCommand(int commandId) { m_commands.push_back(commandId); }
    int RunModal(IDialogLogic& logic) override;

    // Where SetPictureFromFile looks for bitmaps; default the installed
    // service set's file system.
    void SetFileSystem(IFileSystem* files) { m_files = files; }

    bool WasShown() const { return m_dialogShown; }
    int Result() const { return m_result; }  // EndDialog's result, -1 before

    // The view's state as the logic left it.
    WString Text(int controlId) const;  // initially the texts of the dialog description
    struct Font {
        WString face;
        int tenths;
    };
    std::optional<Font> FontOf(int controlId) const;
    std::vector<int> FontOrder() const { return m_fontOrder; }  // in the order fonts were set
    WString PictureFile(int controlId) const;                   // last successful one
    int WaitCursorDepth() const { return m_waitDepth; }         // begins minus ends
    int IconSets() const { return m_iconSets; }
    struct Progress {
        ProgressPhase phase;
        std::uint64_t done, total;
    };
    const std::vector<Progress>& ProgressReports() const { return m_progress; }
    // Commands that were fed to the logic, in order.
    const std::vector<int>& CommandsSent() const { return m_sent; }

private:
    class View;
    friend class View;

    void Reset();

    ScriptedMessageBoxes& m_boxes;
    IFileSystem* m_files = nullptr;
    std::deque<int> m_commands;
    std::vector<int> m_sent;
    bool m_dialogShown = false;
    bool m_ended = false;
    int m_result = -1;
    std::map<int, WString> m_texts;
    std::map<int, Font> m_fonts;
    std::vector<int> m_fontOrder;
    std::map<int, WString> m_pictures;
    int m_waitDepth = 0;
    int m_iconSets = 0;
    std::vector<Progress> m_progress;
};

// Records what the link tells about silent printers, in order.
class RecordingWaitObserver : public IWaitObserver {
public:
    struct Report {
        bool ended;               // false: a silent attempt, true: the wait's end
        std::uint64_t elapsedMs;  // of a silent attempt
        bool answered;            // of the end
    };
    void OnPrinterSilent(std::uint64_t elapsedMs) override {
        m_reports.push_back({false, elapsedMs, false});
    }
    void OnWaitEnded(bool answered) override { m_reports.push_back({true, 0, answered}); }
    // The user gives up once this many silent attempts were reported (none:
    // never).
    std::optional<std::size_t> giveUpAfterSilentReports;
    bool UserGaveUp() const override {
        if (!giveUpAfterSilentReports) return false;
        std::size_t silent = 0;
        for (const Report& report : m_reports) silent += report.ended ? 0 : 1;
        return silent >= *giveUpAfterSilentReports;
    }
    const std::vector<Report>& Reports() const { return m_reports; }
    void Clear() { m_reports.clear(); }

private:
    std::vector<Report> m_reports;
};

}  // namespace platform::sim
