// The Qt front end: message boxes, the main dialog, and a clock that keeps
// the window alive during the program's long waits.
#pragma once

#include <QApplication>
#include <QString>
#include <memory>
#include <vector>

#include "frontends/frontend.h"
#include "frontends/qt/qt_busy_window.h"

class QTranslator;
class QWidget;

namespace frontends::qt {

class QtDialog;

// The caption every box and the dialog carry; never translated.
inline constexpr char16_t kCaption[] = u"Firmware Updater";

// Shows a modal box owned by `owner` (nullptr: no owner) and waits for it.
platform::MbResult ShowMessageBox(QWidget* owner, const platform::WString& text,
                                  const platform::WString& caption, platform::MbButtons buttons,
                                  platform::MbIcon icon);

// The code of Qt's own translation (its files are named after it, like
// "qtbase_de.qm") for a hand-off language name, or an empty text where Qt's
// English texts stay. The name is read the way the language file's section
// is chosen: its last character is not part of it.
QString QtLanguageCode(const platform::WString& handOffLanguageName);

// Loads Qt's translation for the hand-off language name from `folder`
// into `translator`. False when that language keeps Qt's English texts or
// its file is not there.
bool LoadQtTranslation(QTranslator& translator, const platform::WString& handOffLanguageName,
                       const QString& folder);

// Waits on a base clock in short slices, letting the window repaint and
// move its progress bar between them. The slices add up to the wait asked
// for, so the base clock sees the same total time.
class QtClock : public platform::IClock {
public:
    static constexpr std::uint32_t kSliceMs = 50;

    QtClock(platform::IClock& base, class QtFrontEnd& frontEnd)
        : m_base(base), m_frontEnd(frontEnd) {}
    void Sleep(std::uint32_t milliseconds) override;
    std::uint64_t NowMs() const override { return m_base.NowMs(); }

private:
    platform::IClock& m_base;
    QtFrontEnd& m_frontEnd;
};

class QtPrintersWindow;

class QtFrontEnd : public IFrontEnd,
                   private platform::IMessageBoxes,
                   private platform::IDialogFramework,
                   private platform::IPrintersWindowFramework {
public:
    // Uses the running QApplication, or starts one over `argc`/`argv` (which
    // must outlive the front end, as Qt keeps them).
    QtFrontEnd(int& argc, char** argv);
    ~QtFrontEnd() override;

    platform::IMessageBoxes& MessageBoxes() override { return *this; }
    platform::IDialogFramework& Dialogs() override { return *this; }
    platform::IClock& AdaptClock(platform::IClock& base) override;
    platform::IWaitObserver& WaitObserver() override { return m_busyWindow; }
    void UseLanguage(const TranslationTable& texts, const WString& languageName) override {
        m_language.Use(texts, languageName);
    }

    platform::IPrintersWindowFramework* PrintersWindows() override { return this; }

    // The dialog being run, if any (tests look at it).
    QtDialog* ActiveDialog() const { return m_activeDialog; }
    // The printers window being run, if any (tests look at it).
    QtPrintersWindow* ActivePrintersWindow() const { return m_activeWindow; }

private:
    friend class QtClock;

    // platform::IMessageBoxes
    platform::MbResult Show(const platform::WString& text, const platform::WString& caption,
                            platform::MbButtons buttons, platform::MbIcon icon) override;
    // platform::IDialogFramework
    int RunModal(platform::IDialogLogic& logic) override;
    // platform::IPrintersWindowFramework
    void Run(platform::IPrintersWindowLogic& logic) override;

    // Qt labels the standard buttons of a box itself, so they speak the
    // hand-off's language only through Qt's translation. The front end is
    // made before the hand-off is read; the first box or dialog, which
    // always comes after it, chooses the translation once.
    void ChooseQtTranslation();

    std::unique_ptr<QApplication> m_ownApp;
    FrontEndLanguage m_language;
    // After the application: its window goes before the application does.
    QtBusyWindow m_busyWindow{m_language};
    // Declared after the application, so it is removed from it first.
    std::unique_ptr<QTranslator> m_qtTranslation;
    bool m_translationChosen = false;
    std::vector<std::unique_ptr<QtClock>> m_clocks;
    QtDialog* m_activeDialog = nullptr;
    QtPrintersWindow* m_activeWindow = nullptr;
};

}  // namespace frontends::qt
