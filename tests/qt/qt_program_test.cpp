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
#include "platform/sim/faulty_files.h"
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
        if (++m_silentReports == pressCancelBeforeReport) {
            // The user presses Cancel while the window shows the wait.
            QPushButton* cancel = BusyWindow() == nullptr
                                      ? nullptr
                                      : BusyWindow()->findChild<QPushButton*>(QLatin1String(
                                            frontends::qt::QtBusyWindow::kCancelName));
            if (cancel != nullptr && cancel->isVisible()) {
                cancelText = cancel->text();
                cancel->click();
            }
        }
        m_inner.OnPrinterSilent(elapsedMs);
        seen.push_back({elapsedMs, false, BusyWindowShown()});
    }
    void OnWaitEnded(bool answered) override {
        m_inner.OnWaitEnded(answered);
        seen.push_back({0, true, BusyWindowShown()});
    }
    bool UserGaveUp() const override { return m_inner.UserGaveUp(); }
    std::vector<Seen> seen;
    int pressCancelBeforeReport = 0;  // 0: never
    QString cancelText;               // as it was pressed

private:
    platform::IWaitObserver& m_inner;
    int m_silentReports = 0;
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
            machine.printers, faultyFiles, system, frontEnd.AdaptClock(machine.clock),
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
    // The files as the program sees them: the real ones, with faults a test
    // may set.
    platform::sim::FaultyFileSystem faultyFiles{files};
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
        // Several blocks of the transfer, so the bar and the figures move
        // while it goes.
        const QByteArray firmware = SomeFirmware(300000);
        QVERIFY(run.Prepare(firmware));
        platform::sim::SimPrinter& printer = run.AddPrinter();

        bool bButtonsOffWhileBusy = true;
        bool bKeepConnectedWhileBusy = true;
        bool bOriginalPlacesKept = true;
        bool bSendingShot = false;
        bool bInstallingShot = false;
        int nBarSteps = 0;
        QStringList phaseTexts;  // each text the phase label showed, in order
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
            const QRect exitPlace = dialog.Control(1)->geometry();
            const int normalHeight = dialog.height();
            QObject::connect(dialog.Progress(), &QProgressBar::valueChanged, [&](int value) {
                ++nBarSteps;
                // Part way through each phase, for a person to look at.
                if (value >= 250 && value < 500 && !bSendingShot) {
                    bSendingShot =
                        dialog.grab().save(ScreenshotPath("qt-dialog-progress-sending.png"));
                }
                if (value >= 700 && !bInstallingShot) {
                    bInstallingShot =
                        dialog.grab().save(ScreenshotPath("qt-dialog-progress-installing.png"));
                }
                bButtonsOffWhileBusy = bButtonsOffWhileBusy && !dialog.Control(1000)->isEnabled() &&
                                       !dialog.Control(1)->isEnabled();
                auto* keepConnected = qobject_cast<QLabel*>(dialog.Control(1022));
                bKeepConnectedWhileBusy =
                    bKeepConnectedWhileBusy && keepConnected->isVisible() &&
                    keepConnected->text() ==
                        QStringLiteral(
                            "Schalten Sie den Drucker nicht aus und trennen Sie ihn "
                            "nicht.");
                // The dialog grows below its buttons; nothing of the original
                // layout moves.
                bOriginalPlacesKept = bOriginalPlacesKept &&
                                      dialog.Control(1)->geometry() == exitPlace &&
                                      dialog.height() > normalHeight;
                auto* phase = qobject_cast<QLabel*>(dialog.Control(1021));
                if (phase->isVisible() &&
                    (phaseTexts.isEmpty() || phaseTexts.back() != phase->text())) {
                    phaseTexts << phase->text();
                }
            });
            run.machine.clock.ClearSleeps();
            qobject_cast<QPushButton*>(dialog.Control(1000))->click();
        });
        int nBarAtSuccess = -1;
        bool bBusyLabelsGoneAtSuccess = false;
        BoxAnswerer answerer([&](QMessageBox&) {
            if (QtDialog* dialog = run.frontEnd.ActiveDialog()) {
                nBarAtSuccess = dialog->Progress()->value() * 100 / dialog->Progress()->maximum();
                bBusyLabelsGoneAtSuccess =
                    !dialog->Control(1021)->isVisible() && !dialog->Control(1022)->isVisible();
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
        QVERIFY(bSendingShot);
        QVERIFY(bInstallingShot);
        QVERIFY(bButtonsOffWhileBusy);
        QVERIFY(bKeepConnectedWhileBusy);
        QVERIFY(bOriginalPlacesKept);
        QVERIFY(bBusyLabelsGoneAtSuccess);

        // The transfer in its own figures, then the restart counted down
        // second by second with the clock's waits, all in German (from the
        // built-in table: the caller's file knows only the original texts).
        const QString sending = QStringLiteral("Die Firmware wird an den Drucker gesendet... ");
        QVERIFY2(phaseTexts.size() > 20, qPrintable(phaseTexts.join('|')));
        QCOMPARE(phaseTexts.front(), sending + "65.5 / 300.0 KB");
        const qsizetype lastSending = phaseTexts.lastIndexOf(sending + "300.0 / 300.0 KB");
        QVERIFY2(lastSending > 0, qPrintable(phaseTexts.join('|')));
        for (qsizetype i = 0; i < lastSending; ++i) QVERIFY(phaseTexts[i].startsWith(sending));
        QStringList countdown;
        for (int seconds = 20; seconds >= 0; --seconds) {
            countdown << QStringLiteral("Der Drucker installiert die Firmware: %1 s verbleiben")
                             .arg(seconds);
        }
        QCOMPARE(phaseTexts.mid(lastSending + 1), countdown);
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

    // Cancel in the busy window of a silent printer ends the run as "Exit"
    // does: exit code 0 and the result file saying cancelled, at once rather
    // than after the 510 s the printer could keep the program waiting; no
    // dialog appears and nothing but status requests reached the printer.
    void cancelInTheBusyWindowEndsAsExit() {
        ProgramRun run(m_argc, m_argv);
        QVERIFY(run.Prepare(SomeFirmware(100)));
        platform::sim::SimPrinter& printer = run.AddPrinter();
        printer.Printer().fault = platform::sim::PrinterFault::kSilent;
        run.waits.pressCancelBeforeReport = 3;
        QCOMPARE(run.Run(), std::optional<int>(0));
        QCOMPARE(run.ResultFile(), std::optional<QByteArray>(QByteArray(kPrinter) + "~cancelled"));
        // The first version request (24 bytes) and nothing after it: the
        // dialog, which asks again, never came.
        QCOMPARE(printer.Received().size(), size_t(24));
        QCOMPARE(run.waits.cancelText, QStringLiteral("Abbrechen"));
        QCOMPARE(run.waits.seen.size(), size_t(3));
        QCOMPARE(run.waits.seen.back().elapsedMs, std::uint64_t(3 * 5100));
        QVERIFY(!BusyWindowShown());
        QCOMPARE(printer.TransfersCompleted(), 0);
        QCOMPARE(printer.FirmwareBytesReceived(), std::uint64_t(0));
    }

    // A data folder this user may not write: the refusal comes in the
    // hand-off's language before any printer is opened, in a box without an
    // owner, and the program ends with exit code 1, the hand-off kept.
    void refusalOfAnUnwritableDataFolder() {
        ProgramRun run(m_argc, m_argv);
        QVERIFY(run.Prepare(SomeFirmware(100)));
        platform::sim::SimPrinter& printer = run.AddPrinter();
        platform::sim::FaultyFileSystem::Faults denied;
        denied.probeDenied = true;
        run.faultyFiles.SetFaults(*run.system.commonAppData + u"\\Tessivon Updater", denied);
        BoxAnswerer answerer([](QMessageBox& box) {
            box.grab().save(ScreenshotPath("qt-refusal-data-folder.png"));
            return QMessageBox::Ok;
        });
        QCOMPARE(run.Run(), std::optional<int>(UpdateSession::kExitDataFolderUnusable));
        QCOMPARE(answerer.seen.size(), size_t(1));
        QCOMPARE(answerer.seen[0].owner, nullptr);
        QVERIFY2(answerer.seen[0].text.startsWith(
                     QStringLiteral("Das Aktualisierungsprogramm kann seinen Datenordner nicht "
                                    "verwenden [") +
                     Q(*run.system.commonAppData)),
                 qPrintable(answerer.seen[0].text));
        QVERIFY(answerer.seen[0].text.endsWith(
            QStringLiteral("An den Drucker wurde nichts gesendet.")));
        QVERIFY(QFile::exists(ScreenshotPath("qt-refusal-data-folder.png")));
        QVERIFY(printer.Received().empty());
        QVERIFY(QFile::exists(run.DataFolder() + QStringLiteral("/printer.txt")));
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
