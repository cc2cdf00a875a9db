#include "frontends/qt/qt_front_end.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <algorithm>

#include "app/hand_off.h"
#include "frontends/qt/qt_dialog.h"

namespace frontends::qt {

namespace {

bool EnvironmentSet(const char* name) { return !qEnvironmentVariableIsEmpty(name); }

}  // namespace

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

void CQtClock::Sleep(std::uint32_t milliseconds) {
    if (milliseconds == 0) {
        m_base.Sleep(0);
        QCoreApplication::processEvents();
        return;
    }
    while (milliseconds > 0) {
        const std::uint32_t slice = std::min(milliseconds, kSliceMs);
        m_base.Sleep(slice);
        milliseconds -= slice;
        if (CQtDialog* dialog = m_frontEnd.m_pActiveDialog) dialog->OnClockAdvanced(slice);
        QCoreApplication::processEvents();
    }
}

CQtFrontEnd::CQtFrontEnd(int& argc, char** argv) {
    if (QCoreApplication::instance() == nullptr) {
        m_pOwnApp = std::make_unique<QApplication>(argc, argv);
    }
}

CQtFrontEnd::~CQtFrontEnd() = default;

platform::IClock& CQtFrontEnd::AdaptClock(platform::IClock& base) {
    m_clocks.push_back(std::make_unique<CQtClock>(base, *this));
    return *m_clocks.back();
}

platform::MbResult CQtFrontEnd::Show(const platform::WString& text,
                                     const platform::WString& caption, platform::MbButtons buttons,
                                     platform::MbIcon icon) {
    ChooseQtTranslation();
    // The dialog stays on top of every other window: a box of the layers
    // below it (a lost printer's Retry/Cancel prompt) must be its own, or it
    // could open behind the dialog and leave the user before a dead window.
    // Before the dialog exists a box has no owner.
    return ShowMessageBox(m_pActiveDialog, text, caption, buttons, icon);
}

int CQtFrontEnd::RunModal(platform::IDialogLogic& logic) {
    ChooseQtTranslation();
    CQtDialog dialog(logic);
    CQtDialog* previous = m_pActiveDialog;
    m_pActiveDialog = &dialog;
    const int result = dialog.RunModal();
    m_pActiveDialog = previous;
    return result;
}

void CQtFrontEnd::ChooseQtTranslation() {
    if (m_bTranslationChosen) return;
    m_bTranslationChosen = true;
    auto translator = std::make_unique<QTranslator>();
    // Without the file Qt's texts stay English, as everything does in a
    // language the program has no words for.
    if (!LoadQtTranslation(*translator, m_language.LanguageName(),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return;
    }
    QCoreApplication::installTranslator(translator.get());
    m_pQtTranslation = std::move(translator);
}

bool DisplayAvailable() {
    return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") ||
           EnvironmentSet("QT_QPA_PLATFORM");
}

}  // namespace frontends::qt

namespace frontends {

std::unique_ptr<IFrontEnd> CreateGraphicalFrontEnd(int& argc, char** argv) {
    if (!qt::DisplayAvailable()) return nullptr;
    return std::make_unique<qt::CQtFrontEnd>(argc, argv);
}

}  // namespace frontends
