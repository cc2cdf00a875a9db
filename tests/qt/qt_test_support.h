// Helpers for driving the Qt dialog from a test: act once it is shown,
// answer the message boxes it opens, and a clock that takes no time.
#pragma once

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frontends/qt/qt_dialog.h"
#include "frontends/qt/qt_front_end.h"
#include "platform/clock.h"

namespace qt_test {

using frontends::qt::QtDialog;
using frontends::qt::QtFrontEnd;

inline QString Q(const platform::WString& text) { return QString::fromStdU16String(text); }
inline platform::WString W(const QString& text) { return text.toStdU16String(); }

// Records each wait and takes no time.
class RecordingClock : public platform::IClock {
public:
    void Sleep(std::uint32_t milliseconds) override {
        waits.push_back(milliseconds);
        m_nowMs += milliseconds;
    }
    std::uint64_t NowMs() const override { return m_nowMs; }
    std::vector<std::uint32_t> waits;

private:
    std::uint64_t m_nowMs = 0;
};

// Runs `action` once the front end's dialog is on screen. If the action left
// a failed check behind and the dialog open, the dialog is ended so the test
// reports instead of hanging.
inline void WhenShown(QtFrontEnd& frontEnd, std::function<void(QtDialog&)> action) {
    auto* timer = new QTimer;
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, [timer, &frontEnd, action] {
        QtDialog* dialog = frontEnd.ActiveDialog();
        if (dialog == nullptr || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        action(*dialog);
        if (QTest::currentTestFailed() && frontEnd.ActiveDialog() == dialog &&
            dialog->isVisible()) {
            dialog->EndDialog(-99);
        }
    });
    timer->start();
}

// What a box showed.
struct SeenBox {
    QString caption;
    QString text;
    QWidget* owner = nullptr;  // may be gone by the time it is looked at
    bool bOwnedByDialog = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Answers every message box that opens while it lives: `decide` looks at
// the box and names the button to press (NoButton: press Escape).
class BoxAnswerer {
public:
    using Decide = std::function<QMessageBox::StandardButton(QMessageBox&)>;

    explicit BoxAnswerer(Decide decide) : m_decide(std::move(decide)) {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    // Presses the same button on every box.
    explicit BoxAnswerer(QMessageBox::StandardButton button)
        : BoxAnswerer([button](QMessageBox&) { return button; }) {}

    std::vector<SeenBox> seen;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box->property("answered").toBool()) return;
        box->setProperty("answered", true);
        SeenBox record;
        record.caption = box->windowTitle();
        record.text = box->text();
        record.owner = box->parentWidget();
        record.bOwnedByDialog = dynamic_cast<QtDialog*>(record.owner) != nullptr;
        record.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) record.buttons << button->text();
        seen.push_back(record);
        const QMessageBox::StandardButton choice = m_decide(*box);
        if (choice == QMessageBox::NoButton) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (QAbstractButton* button = box->button(choice)) {
            button->click();
        } else {
            QTest::keyClick(box, Qt::Key_Escape);
        }
    }

    Decide m_decide;
    QTimer m_timer;
};

// Where the pictures for a person to look at go (the build folder).
inline QString ScreenshotPath(const QString& fileName) {
    QDir().mkpath(QStringLiteral(TESSIVON_SCREENSHOT_DIR));
    return QStringLiteral(TESSIVON_SCREENSHOT_DIR "/") + fileName;
}

}  // namespace qt_test
