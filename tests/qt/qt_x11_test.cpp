// The dialog and its boxes on a real X server under a window manager (the
// script beside this file starts both): a box shown while the dialog is up
// must be owned by it and stacked above it, although the dialog keeps itself
// on top of other windows.
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <optional>

#include "frontends/qt/qt_dialog.h"
#include "frontends/qt/qt_front_end.h"

using frontends::qt::QtDialog;
using frontends::qt::QtFrontEnd;
using platform::MbButtons;
using platform::MbIcon;
using platform::MbResult;

namespace {

// Every wait on the X server or the window manager ends by this time.
constexpr int kPatienceMs = 10000;

// What `xprop` prints for one property, or nothing when it failed.
std::optional<QString> ReadProperty(const QStringList& target, const QString& property) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), target + QStringList{QStringLiteral("-notype"), property});
    if (!xprop.waitForFinished(kPatienceMs) || xprop.exitStatus() != QProcess::NormalExit ||
        xprop.exitCode() != 0) {
        xprop.kill();
        xprop.waitForFinished(kPatienceMs);
        return std::nullopt;
    }
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

// The window ids a property lists, in order ("... window id # 0x1a00003, 0x1c00005").
QList<quint64> WindowIds(const std::optional<QString>& text) {
    QList<quint64> ids;
    if (!text) return ids;
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (const QRegularExpressionMatch& match : hex.globalMatch(*text)) {
        ids << match.captured().toULongLong(nullptr, 16);
    }
    return ids;
}

QStringList Root() { return {QStringLiteral("-root")}; }
QStringList Window(quint64 id) {
    return {QStringLiteral("-id"), QStringLiteral("0x") + QString::number(id, 16)};
}

// The managed windows, bottom first, as the window manager stacks them.
QList<quint64> ClientStacking() {
    return WindowIds(ReadProperty(Root(), QStringLiteral("_NET_CLIENT_LIST_STACKING")));
}

bool Managed(quint64 window) { return ClientStacking().contains(window); }

// Does what the dialog's logic does for this test: "Update" shows a box,
// either through the dialog or through the program's message boxes (as the
// layers below the dialog do when the printer goes away), then ends.
class BoxOnUpdate : public platform::IDialogLogic {
public:
    std::function<MbResult()> showBox;
    std::optional<MbResult> answer;
    platform::IDialogView* view = nullptr;

    bool OnInitDialog(platform::IDialogView& dialogView) override {
        view = &dialogView;
        return true;
    }
    void OnCommand(int commandId) override {
        if (commandId == 1000) answer = showBox();
        view->EndDialog(commandId);
    }
};

}  // namespace

class QtX11Test : public QObject {
    Q_OBJECT

private:
    int m_argc = 1;
    char m_arg0[16] = "qt-x11-test";
    char* m_argv[2] = {m_arg0, nullptr};

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The window manager announces itself on the root window when it runs.
        QVERIFY2(QTest::qWaitFor(
                     [] {
                         return !WindowIds(ReadProperty(Root(),
                                                        QStringLiteral("_NET_SUPPORTING_WM_CHECK")))
                                     .isEmpty();
                     },
                     kPatienceMs),
                 "no window manager runs on this display");
    }

    void boxStaysAboveTheDialog_data() {
        QTest::addColumn<bool>("bThroughDialog");
        QTest::newRow("the dialog's own box") << true;
        QTest::newRow("a box of the layers below the dialog") << false;
    }

    // While the box is open: the window manager stacks it above the dialog,
    // and it is the dialog's transient. Cancel closes it and is its answer.
    void boxStaysAboveTheDialog() {
        QFETCH(bool, bThroughDialog);
        QtFrontEnd frontEnd(m_argc, m_argv);
        platform::IMessageBoxes& boxes = frontEnd.MessageBoxes();
        BoxOnUpdate logic;
        logic.showBox = [&] {
            const platform::WString text = u"The printer does not answer.";
            return bThroughDialog
                       ? logic.view->MessageBox(text, u"Firmware Updater", MbButtons::kRetryCancel,
                                                MbIcon::kExclamation)
                       : boxes.Show(text, u"Firmware Updater", MbButtons::kRetryCancel,
                                    MbIcon::kExclamation);
        };

        quint64 dialogWindow = 0;
        quint64 boxWindow = 0;
        bool bDialogManaged = false;
        bool bBoxManaged = false;
        QList<quint64> stacking;
        QList<quint64> transientFor;

        // Once the window manager has the dialog, press "Update".
        QTimer dialogWatch;
        dialogWatch.setSingleShot(true);
        QObject::connect(&dialogWatch, &QTimer::timeout, [&] {
            QtDialog* dialog = frontEnd.ActiveDialog();
            if (dialog == nullptr || !dialog->isVisible()) {
                dialogWatch.start(10);
                return;
            }
            dialogWindow = dialog->winId();
            bDialogManaged = QTest::qWaitFor([&] { return Managed(dialogWindow); }, kPatienceMs);
            if (!bDialogManaged) {
                dialog->EndDialog(-1);
                return;
            }
            qobject_cast<QPushButton*>(dialog->Control(1000))->click();
        });
        dialogWatch.start(0);

        // Once the box is open and managed, look at the stacking, then close
        // it whatever was seen.
        QTimer boxWatch;
        boxWatch.setSingleShot(true);
        QObject::connect(&boxWatch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) {
                boxWatch.start(10);
                return;
            }
            boxWindow = box->winId();
            bBoxManaged = QTest::qWaitFor([&] { return Managed(boxWindow); }, kPatienceMs);
            stacking = ClientStacking();
            stacking.removeIf([&](quint64 id) { return id != boxWindow && id != dialogWindow; });
            transientFor =
                WindowIds(ReadProperty(Window(boxWindow), QStringLiteral("WM_TRANSIENT_FOR")));
            box->button(QMessageBox::Cancel)->click();
        });
        boxWatch.start(0);

        // Whatever goes wrong, the box and the dialog end in time: a box
        // closed here gives Cancel, on which the logic ends the dialog.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->reject();
            } else if (QtDialog* dialog = frontEnd.ActiveDialog()) {
                dialog->EndDialog(-2);
            }
        });
        watchdog.start(4 * kPatienceMs);

        QCOMPARE(frontEnd.Dialogs().RunModal(logic), 1000);
        QVERIFY(bDialogManaged);
        QCOMPARE(logic.answer, std::optional<MbResult>(MbResult::kCancel));
        QVERIFY(bBoxManaged);
        // Bottom first: the dialog, then the box.
        QCOMPARE(stacking, (QList<quint64>{dialogWindow, boxWindow}));
        QCOMPARE(transientFor, QList<quint64>{dialogWindow});
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QtX11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "qt_x11_test.moc"
