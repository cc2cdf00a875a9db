// The whole program with the Qt front end against the simulated printer: the
// real dialog logic drives the Qt dialog, the test answers its boxes.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <memory>
#include <numeric>
#include <optional>

#include "app/update_session.h"
#include "platform/platform.h"
#include "platform/portable/std_file_system.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_services.h"
#include "platform/sim/sim_system.h"
#include "qt_test_support.h"

using namespace qt_test;

namespace {

const char kPrinter[] = "Card Printer 1";

// The busy window of a silent printer, when it exists.
QWidget* BusyWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(frontends::qt::QtBusyWindow::kObjectName)) {
            return widget;
        }
    }
    return nullptr;
}
bool BusyWindowShown() {
    QWidget* window = BusyWindow();
    return window != nullptr && window->isVisible();
}

// Passes the link's news of a silent printer on to the front end and notes,
// after each, whether the busy window is on screen.
class WatchedWaits : public platform::IWaitObserver {
public:
    struct Seen {
        std::uint64_t elapsedMs;  // of a silent attempt
        bool bEnded;
        bool bBusyShown;
    };
    explicit WatchedWaits(platform::IWaitObserver& inner) : m_inner(inner) {}
    void OnPrinterSilent(std::uint64_t elapsedMs) override {
        m_inner.OnPrinterSilent(elapsedMs);
        seen.push_back({elapsedMs, false, BusyWindowShown()});
    }
    void OnWaitEnded(bool answered) override {
        m_inner.OnWaitEnded(answered);
        seen.push_back({0, true, BusyWindowShown()});
    }
    std::vector<Seen> seen;

private:
    platform::IWaitObserver& m_inner;
};

// A run of the program: its folders on disk, the simulated machine, and the
// Qt front end for boxes and the dialog.
class ProgramRun {
public:
    ProgramRun(int& argc, char** argv) : frontEnd(argc, argv) {
        m_previousDirectory = QDir::currentPath();
        QDir root(m_root.path());
        root.mkpath(QStringLiteral("appdata/Tessivon Updater"));
        root.mkpath(QStringLiteral("app"));
        root.mkpath(QStringLiteral("work"));
        QDir::setCurrent(WorkFolder());
        system.commonAppData = W(m_root.filePath(QStringLiteral("appdata")));
        system.currentDirectory = W(WorkFolder());

        m_services = platform::sim::SimulatedServices(
            machine.printers, files, system, frontEnd.AdaptClock(machine.clock),
            frontEnd.MessageBoxes(), frontEnd.Dialogs(), &waits);
    }
    ~ProgramRun() {
        m_session.reset();
        QDir::setCurrent(m_previousDirectory);
    }

    QString DataFolder() const {
        return m_root.filePath(QStringLiteral("appdata/Tessivon Updater"));
    }
    QString AppFolder() const { return m_root.filePath(QStringLiteral("app")); }
    QString WorkFolder() const { return m_root.filePath(QStringLiteral("work")); }

    static bool Write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(bytes) == bytes.size();
    }
    std::optional<QByteArray> ResultFile() const {
        QFile file(DataFolder() + QStringLiteral("/FWoutput.txt"));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return file.readAll();
    }

    // The hand-off naming the printer and the language, a language file with
    // German, and an update description offering E2.10 in "fw.bin".
    bool Prepare(const QByteArray& firmware, const QByteArray& language = "German") {
        return Write(DataFolder() + "/printer.txt", QByteArray("*") + kPrinter + "\r\n" + language +
                                                        "\r\n" + AppFolder().toLocal8Bit()) &&
               Write(AppFolder() + "/language.ini",
                     "[German]\n"
                     "Firmware Updater~Firmware-Aktualisierung\n"
                     "Target Printer:~Zieldrucker:\n"
                     "Current Firmware Version:~Aktuelle Firmware:\n"
                     "Firmware for Update:~Neue Firmware:\n"
                     "Do you wish to proceed with the update?~M\xF6"
                     "chten Sie die Firmware "
                     "aktualisieren?\n"
                     "Update~Aktualisieren\n"
                     "Exit~Beenden\n"
                     "Successfully sent firmware to the printer.~Firmware erfolgreich "
                     "gesendet.\n"
                     "Waiting for the printer to answer...~Warten auf den Drucker...\n") &&
               Write(WorkFolder() + "/Updatefile.txt", "E2.10\r\nfw.bin\r\n") &&
               Write(WorkFolder() + "/fw.bin", firmware);
    }

    platform::sim::SimPrinter& AddPrinter(const platform::sim::DeviceConfig& device = {}) {
        platform::sim::PrinterConfig config;
        config.device = device;
        config.version = "e1.05";
        return machine.AddPrinter(config, W(QString::fromLatin1(kPrinter)));
    }

    // The exit code when the program ended early.
    std::optional<int> Run() {
        m_session = std::make_unique<UpdateSession>(m_services);
        m_session->SetLanguageListener([this](const TranslationTable& texts, const WString& name) {
            frontEnd.UseLanguage(texts, name);
        });
        try {
            m_session->Run();
        } catch (const platform::sim::ProgramEnded& ended) {
            return ended.exitCode;
        }
        return std::nullopt;
    }

    QtFrontEnd frontEnd;
    platform::sim::SimMachine machine;
    platform::portable::StdFileSystem files{true};
    platform::sim::SimSystem system;
    WatchedWaits waits{frontEnd.WaitObserver()};

private:
    QTemporaryDir m_root;
    QString m_previousDirectory;
    platform::Services m_services;
    std::unique_ptr<UpdateSession> m_session;
};

QByteArray SomeFirmware(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    return bytes;
}

// A whole run against a printer that cannot be opened, Cancel pressed in
// the connection prompt: the boxes it showed, or nothing when the run did
// not end as a cancelled start (exit code 0, no result file).
std::optional<std::vector<SeenBox>> RunCancelledAtAnUnopenablePrinter(
    int& argc, char** argv, const QByteArray& language = "German") {
    ProgramRun run(argc, argv);
    if (!run.Prepare(SomeFirmware(100), language)) return std::nullopt;
    platform::sim::DeviceConfig device;
    device.openFails = true;
    run.AddPrinter(device);
    BoxAnswerer answerer([](QMessageBox& box) {
        return box.icon() == QMessageBox::Warning ? QMessageBox::Cancel : QMessageBox::Ok;
    });
    if (run.Run() != std::optional<int>(0) || run.ResultFile() != std::nullopt) return std::nullopt;
    return answerer.seen;
}

}  // namespace

class QtProgramTest : public QObject {
    Q_OBJECT

private:
    int m_argc = 1;
    char m_arg0[16] = "qt-program-test";
    char* m_argv[2] = {m_arg0, nullptr};

private slots:
    // "Update" through the real dialog logic: the dialog shows the printer,
    // its version and the offer in German, the firmware reaches the printer
    // unchanged, the buttons are off while it goes, the bar reaches 100 %
    // by the success message, and the outcome is recorded.
    void updateReachesThePrinter() {
        ProgramRun run(m_argc, m_argv);
        const QByteArray firmware = SomeFirmware(5000);
        QVERIFY(run.Prepare(firmware));
        platform::sim::SimPrinter& printer = run.AddPrinter();

        bool bButtonsOffWhileBusy = true;
        bool bShotTaken = false;
        int nBarSteps = 0;
        WhenShown(run.frontEnd, [&](QtDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Firmware Updater"));
            QCOMPARE(qobject_cast<QPushButton*>(dialog.Control(1000))->text(),
                     QStringLiteral("Aktualisieren"));
            QCOMPARE(qobject_cast<QPushButton*>(dialog.Control(1))->text(),
                     QStringLiteral("Beenden"));
            QCOMPARE(qobject_cast<QLabel*>(dialog.Control(1018))->text(),
                     QStringLiteral("Zieldrucker:"));
            QCOMPARE(qobject_cast<QLabel*>(dialog.Control(1017))->text(),
                     QStringLiteral("Möchten Sie die Firmware aktualisieren?"));
            QCOMPARE(qobject_cast<QLineEdit*>(dialog.Control(1010))->text(),
                     QString::fromLatin1(kPrinter));
            QCOMPARE(qobject_cast<QLineEdit*>(dialog.Control(1002))->text(),
                     QStringLiteral("E1.05"));
            QCOMPARE(qobject_cast<QLineEdit*>(dialog.Control(1003))->text(),
                     QStringLiteral("E2.10"));
            QObject::connect(dialog.Progress(), &QProgressBar::valueChanged, [&](int value) {
                ++nBarSteps;
                if (value >= 700 && !bShotTaken) {
                    // Part way through the wait, for a person to look at.
                    bShotTaken = dialog.grab().save(ScreenshotPath("qt-dialog-progress.png"));
                }
                bButtonsOffWhileBusy = bButtonsOffWhileBusy && !dialog.Control(1000)->isEnabled() &&
                                       !dialog.Control(1)->isEnabled();
            });
            run.machine.clock.ClearSleeps();
            qobject_cast<QPushButton*>(dialog.Control(1000))->click();
        });
        int nBarAtSuccess = -1;
        BoxAnswerer answerer([&](QMessageBox&) {
            if (QtDialog* dialog = run.frontEnd.ActiveDialog()) {
                nBarAtSuccess = dialog->Progress()->value() * 100 / dialog->Progress()->maximum();
            }
            return QMessageBox::Ok;
        });

        QCOMPARE(run.Run(), std::nullopt);

        QCOMPARE(answerer.seen.size(), size_t(1));
        QCOMPARE(answerer.seen[0].text, QStringLiteral("Firmware erfolgreich gesendet."));
        QCOMPARE(answerer.seen[0].caption, QStringLiteral("Firmware Updater"));
        QVERIFY(answerer.seen[0].bOwnedByDialog);
        QCOMPARE(nBarAtSuccess, 100);
        QVERIFY(nBarSteps > 2);
        QVERIFY(bShotTaken);
        QVERIFY(bButtonsOffWhileBusy);
        QVERIFY(QApplication::overrideCursor() == nullptr);

        QCOMPARE(printer.TransfersCompleted(), 1);
        QCOMPARE(printer.FirmwareBytesReceived(), std::uint64_t(firmware.size()));
        QVERIFY(printer.Received().find(firmware.toStdString()) != std::string::npos);
        QVERIFY(printer.UpgradeOrdered());
        QCOMPARE(run.ResultFile(), std::optional<QByteArray>(QByteArray(kPrinter) + "~updated"));

        // The 20-second wait went to the machine's clock whole, in slices
        // that kept the window alive.
        const std::vector<std::uint32_t>& sleeps = run.machine.clock.Sleeps();
        QVERIFY(std::accumulate(sleeps.begin(), sleeps.end(), 0ull) >= 20000ull);
        for (std::uint32_t slice : sleeps) QVERIFY(slice <= frontends::qt::QtClock::kSliceMs);
    }

    // Escape ends the real dialog with nothing recorded. (In English, and
    // pictured for a person to look at.)
    void escapeRecordsNothing() {
        ProgramRun run(m_argc, m_argv);
        QVERIFY(run.Prepare(SomeFirmware(100), "English"));
        platform::sim::SimPrinter& printer = run.AddPrinter();
        WhenShown(run.frontEnd, [&](QtDialog& dialog) {
            QCOMPARE(qobject_cast<QPushButton*>(dialog.Control(1000))->text(),
                     QStringLiteral("Update"));
            QVERIFY(dialog.grab().save(ScreenshotPath("qt-dialog.png")));
            QTest::keyClick(dialog.Control(1010), Qt::Key_Escape);
        });
        QCOMPARE(run.Run(), std::nullopt);
        QCOMPARE(run.ResultFile(), std::nullopt);
        QCOMPARE(printer.TransfersCompleted(), 0);
    }

    // A printer silent for more than 2 s before the dialog is up: the busy
    // window says so in the run's language, from the first report of the
    // wait until the printer answers or the dialog appears; a printer that
    // answers at once never brings it up.
    void busyWindowWhileThePrinterIsSilent() {
        struct Case {
            const char* what;
            int nEmptyReads;   // -1: silent
            int nReports;      // silent attempts, over both version queries
            bool bShownAtEnd;  // when the last query ends
        };
        const Case cases[] = {
            {"silent", -1, 100, true},
            {"answers on the third attempt", 2, 4, false},
            {"answers at once", 0, 0, false},
        };
        for (const Case& c : cases) {
            ProgramRun run(m_argc, m_argv);
            QVERIFY(run.Prepare(SomeFirmware(100)));
            platform::sim::SimPrinter& printer = run.AddPrinter();
            if (c.nEmptyReads < 0) {
                printer.Printer().fault = platform::sim::PrinterFault::kSilent;
            } else {
                printer.Printer().emptyReadsBeforeAnswer = c.nEmptyReads;
            }
            bool bShownWithDialog = true;
            WhenShown(run.frontEnd, [&](QtDialog& dialog) {
                bShownWithDialog = BusyWindowShown();
                QTest::keyClick(dialog.Control(1010), Qt::Key_Escape);
            });
            QCOMPARE(run.Run(), std::nullopt);

            int nReports = 0;
            for (const WatchedWaits::Seen& seen : run.waits.seen) {
                if (seen.bEnded) {
                    QCOMPARE(seen.bBusyShown, c.bShownAtEnd);
                } else {
                    QVERIFY2(seen.elapsedMs > 2000, c.what);
                    QVERIFY2(seen.bBusyShown, c.what);
                    ++nReports;
                }
            }
            QCOMPARE(nReports, c.nReports);
            QVERIFY2(!bShownWithDialog, c.what);
            QVERIFY(!BusyWindowShown());
            if (c.nReports > 0) {
                auto* text = BusyWindow()->findChild<QLabel*>(QStringLiteral("busyText"));
                QVERIFY(text != nullptr);
                QCOMPARE(text->text(), QStringLiteral("Warten auf den Drucker..."));
                QCOMPARE(BusyWindow()->windowTitle(), QStringLiteral("Firmware Updater"));
                if (c.nEmptyReads < 0) {
                    BusyWindow()->show();
                    QVERIFY(BusyWindow()->grab().save(ScreenshotPath("qt-busy-window.png")));
                    BusyWindow()->hide();
                }
            } else {
                QVERIFY2(BusyWindow() == nullptr, c.what);
            }
        }
    }

    // The connection prompt before the dialog: a box with no owner, Retry and
    // Cancel and a warning icon. Retry once the printer is free connects and
    // the dialog opens; Cancel ends the program with exit code 0.
    void connectionPromptRetryAndCancel() {
        {
            ProgramRun run(m_argc, m_argv);
            QVERIFY(run.Prepare(SomeFirmware(100)));
            platform::sim::DeviceConfig device;
            device.openFails = true;
            platform::sim::SimPrinter& printer = run.AddPrinter(device);
            // First the failure is explained (OK), then Retry or Cancel.
            BoxAnswerer answerer([&](QMessageBox& box) {
                const bool bPrompt = box.icon() == QMessageBox::Warning;
                box.grab().save(ScreenshotPath(bPrompt ? "qt-message-box.png"
                                                       : "qt-message-box-not-connected.png"));
                if (!bPrompt) return QMessageBox::Ok;
                printer.Config().openFails = false;
                return QMessageBox::Retry;
            });
            bool bDialogShown = false;
            WhenShown(run.frontEnd, [&](QtDialog& dialog) {
                bDialogShown = true;
                QTest::keyClick(dialog.Control(1010), Qt::Key_Escape);
            });
            QCOMPARE(run.Run(), std::nullopt);
            QVERIFY(bDialogShown);
            QCOMPARE(answerer.seen.size(), size_t(2));
            for (const SeenBox& box : answerer.seen) {
                QCOMPARE(box.caption, QStringLiteral("Firmware Updater"));
                QCOMPARE(box.owner, nullptr);
            }
            QCOMPARE(answerer.seen[0].buttons.size(), 1);
            QCOMPARE(answerer.seen[0].icon, QMessageBox::NoIcon);
            QCOMPARE(answerer.seen[1].buttons.size(), 2);
            QCOMPARE(answerer.seen[1].icon, QMessageBox::Warning);
        }
        {
            const auto seen = RunCancelledAtAnUnopenablePrinter(m_argc, m_argv);
            QVERIFY(seen.has_value());
            QCOMPARE(seen->size(), size_t(2));
            QCOMPARE((*seen)[1].icon, QMessageBox::Warning);
        }
    }

    // The connection prompt speaks the hand-off's language on its buttons
    // too: Qt's own German texts with a German hand-off, English otherwise.
    void promptButtonsSpeakTheHandOffLanguage() {
        QTranslator german;
        QVERIFY2(german.load(QStringLiteral("qtbase_de"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)),
                 "Qt's German translation (qt6-translations-l10n) is not installed");
        const QString retry = german.translate("QPlatformTheme", "Retry");
        const QString cancel = german.translate("QPlatformTheme", "Cancel");
        QVERIFY(!retry.isEmpty() && retry != "Retry");
        QVERIFY(!cancel.isEmpty() && cancel != "Cancel");

        struct Case {
            QByteArray language;
            QStringList buttons;
        };
        const Case cases[] = {
            {"German", {retry, cancel}},
            {"English", {"Retry", "Cancel"}},
            {"Klingon", {"Retry", "Cancel"}},
        };
        for (const Case& c : cases) {
            const auto seen = RunCancelledAtAnUnopenablePrinter(m_argc, m_argv, c.language);
            QVERIFY(seen.has_value());
            QCOMPARE(seen->size(), size_t(2));
            QCOMPARE((*seen)[1].buttons, c.buttons);
        }
    }
};

int RunProgramTests(int argc, char** argv) {
    QtProgramTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qt_program_test.moc"
