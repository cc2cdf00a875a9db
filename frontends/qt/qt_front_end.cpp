#include "frontends/qt/qt_front_end.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <algorithm>

#include "frontends/qt/qt_dialog.h"
#include "frontends/qt/qt_printers_window.h"

namespace frontends::qt {

QString QtLanguageCode(const platform::WString& handOffLanguageName) {
    if (handOffLanguageName.empty()) return {};
    const platform::WString name = handOffLanguageName.substr(0, handOffLanguageName.size() - 1);
    if (name == u"German") return QStringLiteral("de");
    if (name == u"French") return QStringLiteral("fr");
    return {};
}

bool LoadQtTranslation(QTranslator& translator, const platform::WString& handOffLanguageName,
                       const QString& folder) {
    const QString code = QtLanguageCode(handOffLanguageName);
    return !code.isEmpty() && translator.load(QStringLiteral("qtbase_") + code, folder);
}

platform::MbResult ShowMessageBox(QWidget* owner, const platform::WString& text,
                                  const platform::WString& caption, platform::MbButtons buttons,
                                  platform::MbIcon icon) {
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromStdU16String(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdU16String(text));
    box.setIcon(icon == platform::MbIcon::kExclamation ? QMessageBox::Warning
                                                       : QMessageBox::NoIcon);
    if (owner != nullptr && (owner->windowFlags() & Qt::WindowStaysOnTopHint)) {
        // Above an always-on-top owner, or it would open behind it.
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    if (buttons == platform::MbButtons::kRetryCancel) {
        QPushButton* retry = box.addButton(QMessageBox::Retry);
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(retry);
        box.setEscapeButton(cancel);
        box.exec();
        // Closing the box any other way counts as Cancel.
        return box.clickedButton() == retry ? platform::MbResult::kRetry
                                            : platform::MbResult::kCancel;
    }
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return platform::MbResult::kOk;
}

void QtClock::Sleep(std::uint32_t milliseconds) {
    if (milliseconds == 0) {
        m_base.Sleep(0);
        QCoreApplication::processEvents();
        return;
    }
    while (milliseconds > 0) {
        const std::uint32_t slice = std::min(milliseconds, kSliceMs);
        m_base.Sleep(slice);
        milliseconds -= slice;
        if (QtDialog* dialog = m_frontEnd.m_activeDialog) dialog->OnClockAdvanced(slice);
        QCoreApplication::processEvents();
    }
}

QtFrontEnd::QtFrontEnd(int& argc, char** argv) {
    if (QCoreApplication::instance() == nullptr) {
        m_ownApp = std::make_unique<QApplication>(argc, argv);
    }
}

QtFrontEnd::~QtFrontEnd() = default;

platform::IClock& QtFrontEnd::AdaptClock(platform::IClock& base) {
    m_clocks.push_back(std::make_unique<QtClock>(base, *this));
    return *m_clocks.back();
}

platform::MbResult QtFrontEnd::Show(const platform::WString& text, const platform::WString& caption,
                                    platform::MbButtons buttons, platform::MbIcon icon) {
    ChooseQtTranslation();
    // The dialog stays on top of every other window: a box of the layers
    // below it (a lost printer's Retry/Cancel prompt) must be its own, or it
    // could open behind the dialog and leave the user before a dead window.
    // Before the dialog exists a box has no owner.
    // Without the dialog, a box (the window's About) belongs to the printers
    // window.
    QWidget* owner = m_activeDialog != nullptr ? static_cast<QWidget*>(m_activeDialog)
                                               : static_cast<QWidget*>(m_activeWindow);
    return ShowMessageBox(owner, text, caption, buttons, icon);
}

void QtFrontEnd::Run(platform::IPrintersWindowLogic& logic) {
    ChooseQtTranslation();
    QtPrintersWindow window(logic);
    QtPrintersWindow* previous = m_activeWindow;
    m_activeWindow = &window;
    window.Run();
    m_activeWindow = previous;
}

int QtFrontEnd::RunModal(platform::IDialogLogic& logic) {
    ChooseQtTranslation();
    QtDialog dialog(logic, m_language);
    QtDialog* previous = m_activeDialog;
    m_activeDialog = &dialog;
    const int result = dialog.RunModal();
    m_activeDialog = previous;
    return result;
}

void QtFrontEnd::ChooseQtTranslation() {
    if (m_translationChosen) return;
    m_translationChosen = true;
    auto translator = std::make_unique<QTranslator>();
    // Without the file Qt's texts stay English, as everything does in a
    // language the program has no words for.
    if (!LoadQtTranslation(*translator, m_language.LanguageName(),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return;
    }
    QCoreApplication::installTranslator(translator.get());
    m_qtTranslation = std::move(translator);
}

}  // namespace frontends::qt
