// The busy window: while the printer stays silent before the dialog is on
// screen, the program has no window at all, and a version query can take
// minutes. From 2 s into such a wait a small window says that the updater
// waits for the printer; it goes when the printer answers, or as soon as
// another window of the program (the dialog, a message box) appears. Once the
// dialog is up it speaks for the program (its wait cursor and progress bar),
// and the busy window stays away. Its Cancel gives up waiting: the session
// then ends the run as the dialog's "Exit" would.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

#include "frontends/front_end_language.h"
#include "platform/wait_observer.h"

class QWidget;

namespace frontends::qt {

class QtBusyWindow : public QObject, public platform::IWaitObserver {
public:
    // A wait shorter than this is not worth a window.
    static constexpr std::uint64_t kQuietMs = 2000;
    // Object names of the window and its Cancel button (tests look for them).
    static constexpr char kObjectName[] = "tessivonBusyWindow";
    static constexpr char kCancelName[] = "busyCancel";

    explicit QtBusyWindow(const FrontEndLanguage& language);
    ~QtBusyWindow() override;

    // platform::IWaitObserver
    void OnPrinterSilent(std::uint64_t elapsedMs) override;
    void OnWaitEnded(bool answered) override;
    bool UserGaveUp() const override { return m_gaveUp; }

    bool IsShown() const;

protected:
    // Hides the window when another window of the program is shown.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    void Hide();

    const FrontEndLanguage& m_language;
    // Made on first need: most runs never see it.
    std::unique_ptr<QWidget> m_window;
    // Cancel was pressed during the wait under way.
    bool m_gaveUp = false;
};

}  // namespace frontends::qt
