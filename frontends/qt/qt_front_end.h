// The Qt front end: message boxes, the main dialog, and a clock that keeps
// the window alive during the program's long waits.
#pragma once

#include <QApplication>
#include <memory>
#include <vector>

#include "frontends/frontend.h"
#include "frontends/qt/qt_busy_window.h"

class QWidget;

namespace frontends::qt {

class CQtDialog;

// The caption every box and the dialog carry; never translated.
inline constexpr char16_t kCaption[] = u"Firmware Updater";

// Shows a modal box owned by `owner` (nullptr: no owner) and waits for it.
platform::MbResult ShowMessageBox(QWidget* owner, const platform::WString& text,
                                  const platform::WString& caption, platform::MbButtons buttons,
                                  platform::MbIcon icon);

// Waits on a base clock in short slices, letting the window repaint and
// move its progress bar between them. The slices add up to the wait asked
// for, so the base clock sees the same total time.
class CQtClock : public platform::IClock {
public:
    static constexpr std::uint32_t kSliceMs = 50;

    CQtClock(platform::IClock& base, class CQtFrontEnd& frontEnd)
        : m_base(base), m_frontEnd(frontEnd) {}
    void Sleep(std::uint32_t milliseconds) override;
    std::uint64_t NowMs() const override { return m_base.NowMs(); }

private:
    platform::IClock& m_base;
    CQtFrontEnd& m_frontEnd;
};

class CQtFrontEnd : public IFrontEnd,
                    private platform::IMessageBoxes,
                    private platform::IDialogFramework {
public:
    // Uses the running QApplication, or starts one over `argc`/`argv` (which
    // must outlive the front end, as Qt keeps them).
    CQtFrontEnd(int& argc, char** argv);
    ~CQtFrontEnd() override;

    platform::IMessageBoxes& MessageBoxes() override { return *this; }
    platform::IDialogFramework& Dialogs() override { return *this; }
    platform::IClock& AdaptClock(platform::IClock& base) override;
    platform::IWaitObserver& WaitObserver() override { return m_busyWindow; }

    // The dialog being run, if any (tests look at it).
    CQtDialog* ActiveDialog() const { return m_pActiveDialog; }

private:
    friend class CQtClock;

    // platform::IMessageBoxes
    platform::MbResult Show(const platform::WString& text, const platform::WString& caption,
                            platform::MbButtons buttons, platform::MbIcon icon) override;
    // platform::IDialogFramework
    int RunModal(platform::IDialogLogic& logic) override;

    std::unique_ptr<QApplication> m_pOwnApp;
    // After the application: its window goes before the application does.
    CQtBusyWindow m_busyWindow;
    std::vector<std::unique_ptr<CQtClock>> m_clocks;
    CQtDialog* m_pActiveDialog = nullptr;
};

// Whether the environment names a display Qt can use.
bool DisplayAvailable();

}  // namespace frontends::qt
