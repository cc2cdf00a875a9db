// The printers window in Qt with its real logic over simulated printers: the
// test presses the window's buttons and answers its boxes, as a person
// would, and looks at the printers' wire, the table and the history.
#include "frontends/qt/qt_printers_window.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/printers_window.h"
#include "platform/forwarding_printers.h"
#include "platform/platform.h"
#include "platform/portable/std_file_system.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_ui.h"
#include "qt_test_support.h"
#include "update/firmware_update.h"
#include "update/history.h"

using namespace qt_test;
using frontends::qt::QtPrintersWindow;
using platform::UpdateStage;
using platform::sim::SimPrinter;

namespace {

// The simulated machine's clock, except that a printer's restart wait holds
// its thread until the test opens the gate: the test can act while printers
// restart. Every wait still takes no time.
class GatedClock : public platform::IClock {
public:
    explicit GatedClock(platform::IClock& base) : m_base(base) {}
    void Sleep(std::uint32_t milliseconds) override {
        if (milliseconds == FirmwareUpdate::kUpgradeWaitMs) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_waiting;
            m_changed.wait(lock, [this] { return m_open; });
            --m_waiting;
        }
        m_base.Sleep(milliseconds);
    }
    std::uint64_t NowMs() const override { return m_base.NowMs(); }

    void Close() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    void Open() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    int Waiting() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    platform::IClock& m_base;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_waiting = 0;
};

// A modal box of the window, when one is up.
QMessageBox* OpenBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box != nullptr && box->isVisible() ? box : nullptr;
}

// Steps run in order on the window's thread, each once its condition holds;
// polled while the window runs. A step not reached in time fails the test
// and ends the window, so a fault shows as a failure rather than a hang.
class Script {
public:
    void Then(std::function<bool()> when, std::function<void()> act, const char* what) {
        m_steps.push_back({std::move(when), std::move(act), what});
    }
    void Start(QtFrontEnd& frontEnd) {
        m_since.start();
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &frontEnd] { Poll(frontEnd); });
        m_timer.start();
    }
    bool Done() const { return m_next == m_steps.size(); }
    // What lets held threads go when the script gives up.
    std::function<void()> onGiveUp;
    QString Stuck() const {
        return m_next < m_steps.size() ? QLatin1String(m_steps[m_next].what) : QString();
    }

private:
    struct Step {
        std::function<bool()> when;
        std::function<void()> act;
        const char* what;
    };
    void Poll(QtFrontEnd& frontEnd) {
        if (m_since.elapsed() > 30000 || QTest::currentTestFailed()) {
            m_timer.stop();
            if (m_next < m_steps.size()) qWarning("stuck at: %s", m_steps[m_next].what);
            if (QtPrintersWindow* window = frontEnd.ActivePrintersWindow()) {
                for (std::size_t row = 0; window->Printer(row) != nullptr; ++row) {
                    qWarning("row %zu: stage %d, %s", row,
                             static_cast<int>(window->Printer(row)->stage),
                             qPrintable(Q(window->Printer(row)->name) + QStringLiteral(": ") +
                                        Q(window->Printer(row)->outcome)));
                }
            }
            // A box or the folder dialog left up would hold the window.
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                modal->reject();
            }
            if (onGiveUp) onGiveUp();
            if (QtPrintersWindow* window = frontEnd.ActivePrintersWindow()) window->Close();
            return;
        }
        if (m_next == m_steps.size()) {
            m_timer.stop();
            return;
        }
        Step& step = m_steps[m_next];
        if (!step.when()) return;
        // Run from an event of its own: a step that opens a modal box leaves
        // the next step to answer it from the box's loop, where this timer
        // fires again (Qt never fires a timer inside its own handler).
        ++m_next;
        QTimer::singleShot(0, &m_timer, step.act);
    }

    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_since;
};

// Presses the box's accepting button (Update, OK).
void Accept(QMessageBox& box) {
    for (QAbstractButton* button : box.buttons()) {
        const QMessageBox::ButtonRole role = box.buttonRole(button);
        if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
            button->click();
            return;
        }
    }
}

// The simulated printers, except that the first firmware write of a large
// enough piece waits until the test lets it go: the test can act while a
// transfer is under way.
class HeldTransfer : public platform::ForwardingPrinterDirectory {
public:
    explicit HeldTransfer(platform::IPrinterDirectory& inner) : ForwardingPrinterDirectory(inner) {}
    bool Holding() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding;
    }
    void Release() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

protected:
    std::unique_ptr<platform::IPrinterPort> Wrap(std::unique_ptr<platform::IPrinterPort> port,
                                                 const platform::AttachedPrinter&) override {
        return std::make_unique<Port>(*this, std::move(port));
    }

private:
    class Port : public platform::ForwardingPrinterPort {
    public:
        Port(HeldTransfer& owner, std::unique_ptr<platform::IPrinterPort> inner)
            : ForwardingPrinterPort(std::move(inner)), m_owner(owner) {}
        platform::Status Write(const void* buffer, std::uint32_t length,
                               std::uint32_t& accepted) override {
            platform::Status written = Inner().Write(buffer, length, accepted);
            if (length >= 1024) {
                std::unique_lock<std::mutex> lock(m_owner.m_mutex);
                m_owner.m_holding = true;
                m_owner.m_changed.wait(lock, [this] { return m_owner.m_released; });
            }
            return written;
        }

    private:
        HeldTransfer& m_owner;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_released = false;
};

// One window over simulated printers, with a catalog offering E2.10 for
// the E family.
class WindowRun {
public:
    explicit WindowRun(int& argc, char** argv, const std::string& locale = "C")
        : frontEnd(argc, argv) {
        QDir root(m_root.path());
        root.mkpath(QStringLiteral("appdata/Tessivon Updater"));
        system.commonAppData = W(m_root.filePath(QStringLiteral("appdata")));
        system.userLocale = locale;
        WriteCatalog(QStringLiteral("catalog"), "E2.10");
        services.printers = &machine.printers;
        services.files = &files;
        services.system = &system;
        services.clock = &clock;
        services.messageBoxes = &boxes;
        services.dialogs = &dialogs;
        options.catalogFolder = W(m_root.filePath(QStringLiteral("catalog")));
    }

    SimPrinter& Add(const std::string& name, const std::string& serial,
                    const std::string& version) {
        platform::sim::PrinterConfig config;
        config.device.serial = W(QString::fromStdString(serial));
        config.version = version;
        config.versionAfterUpgrade = "E2.10";
        return machine.AddPrinter(config, W(QString::fromStdString(name)));
    }

    // Runs the window until it closes, `script` acting on it meanwhile.
    void Run(Script& script) {
        script.onGiveUp = [this] { clock.Open(); };
        PrintersWindow logic(services, options, [] {});
        script.Start(frontEnd);
        frontEnd.PrintersWindows()->Run(logic);
    }

    QtPrintersWindow& Window() { return *frontEnd.ActivePrintersWindow(); }
    bool Open() { return frontEnd.ActivePrintersWindow() != nullptr; }
    QPushButton* Button(const char* name) {
        return Window().findChild<QPushButton*>(QLatin1String(name));
    }
    QTreeWidget* Tree(const char* name) {
        return Window().findChild<QTreeWidget*>(QLatin1String(name));
    }
    // The rows the table shows, once it shows `count` and nothing runs.
    bool Shows(int count) {
        return Open() && Tree(QtPrintersWindow::kPrintersName)->topLevelItemCount() == count &&
               Button(QtPrintersWindow::kRefreshName)->isEnabled();
    }
    UpdateStage Stage(std::size_t row) {
        const platform::PrinterRowView* printer = Window().Printer(row);
        return printer != nullptr ? printer->stage : UpdateStage::kNone;
    }
    QString Cell(std::size_t row, int column) {
        return Tree(QtPrintersWindow::kPrintersName)
            ->topLevelItem(static_cast<int>(row))
            ->text(column);
    }
    std::vector<HistoryEntry> History() { return HistoryFile(files, system).Read(); }
    void Picture(const QString& name) { QVERIFY(Window().grab().save(ScreenshotPath(name))); }

    QtFrontEnd frontEnd;
    platform::sim::SimMachine machine;
    GatedClock clock{machine.clock};
    platform::portable::StdFileSystem files{true};
    platform::sim::SimSystem system;
    platform::sim::ScriptedMessageBoxes boxes;
    platform::sim::ScriptedDialogs dialogs{boxes};
    platform::Services services;
    PrintersWindowOptions options;

    // A catalog folder below the run's root offering `version` for the E
    // family; its absolute path.
    QString WriteCatalog(const QString& folder, const char* version) {
        QDir(m_root.path()).mkpath(folder);
        QByteArray firmware(100000, '\0');
        for (int i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<char>(i * 7 + i / 251);
        WriteFile(folder + QStringLiteral("/firmware.bin"), firmware);
        const QByteArray sha =
            QCryptographicHash::hash(firmware, QCryptographicHash::Sha256).toHex();
        WriteFile(folder + QStringLiteral("/catalog.json"),
                  "{\"format\": 1, \"firmware\": [{\"family\": \"E\", \"version\": \"" +
                      QByteArray(version) +
                      "\", \"file\": \"firmware.bin\", \"size\": 100000, \"sha256\": \"" + sha +
                      "\", \"notes\": \"Feeds thin cards without jams.\"}]}\n");
        return m_root.filePath(folder);
    }

private:
    void WriteFile(const QString& name, const QByteArray& bytes) {
        QFile file(m_root.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QTemporaryDir m_root;
};

bool SentFirmware(const SimPrinter& printer) {
    return printer.Received().find("FRM") != std::string::npos;
}

}  // namespace

class QtPrintersWindowTest : public QObject {
    Q_OBJECT
public:
    QtPrintersWindowTest(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}

private slots:
    // Three printers behind the catalog, one breaking off halfway through
    // its firmware, and one up to date: one question names the three, the
    // other two are updated, and the one that broke off says so and is
    // gone from the list after the run.
    void UpdateAllGoesOnPastAPrinterThatBreaksOff() {
        WindowRun run(m_argc, m_argv);
        SimPrinter& first = run.Add("Front desk", "SIM0001", "E1.05");
        platform::sim::PrinterConfig breaking;
        breaking.device.serial = u"SIM0002";
        breaking.version = "E2.9";
        breaking.disconnectAtFirmwareByte = 50000;
        SimPrinter& breaks = run.machine.AddPrinter(breaking, u"Back office");
        SimPrinter& third = run.Add("Badge station", "SIM0003", "E2.09");
        SimPrinter& current = run.Add("Up to date", "SIM0004", "E2.10");
        QString question;

        Script script;
        script.Then([&] { return run.Shows(4); },
                    [&] {
                        QCOMPARE(run.Cell(0, QtPrintersWindow::kState), QStringLiteral("ready"));
                        QCOMPARE(run.Cell(0, QtPrintersWindow::kVersion), QStringLiteral("E1.05"));
                        QCOMPARE(run.Cell(0, QtPrintersWindow::kOffer), QStringLiteral("E2.10"));
                        QCOMPARE(run.Cell(0, QtPrintersWindow::kAction),
                                 QStringLiteral("will be updated to E2.10"));
                        QCOMPARE(run.Cell(3, QtPrintersWindow::kAction),
                                 QStringLiteral("up to date"));
                        QVERIFY(run.Window()
                                    .findChild<QLabel*>(QLatin1String(QtPrintersWindow::kNotesName))
                                    ->text()
                                    .contains(QStringLiteral("Feeds thin cards")));
                        run.Picture(QStringLiteral("qt-printers-window.png"));
                        run.Button(QtPrintersWindow::kUpdateAllName)->click();
                    },
                    "the printers listed");
        script.Then([] { return OpenBox() != nullptr; },
                    [&] {
                        question = OpenBox()->text();
                        Accept(*OpenBox());
                    },
                    "the question");
        // After the run the printers are looked at again: the one that
        // broke off left the bus and stays last, as gone, with its outcome.
        script.Then(
            [&] {
                return !question.isEmpty() && run.Shows(4) && run.Stage(0) == UpdateStage::kEnded &&
                       run.Cell(3, QtPrintersWindow::kName) == QLatin1String("Back office");
            },
            [&] {
                QCOMPARE(run.Cell(0, QtPrintersWindow::kName), QStringLiteral("Front desk"));
                QVERIFY(
                    run.Cell(0, QtPrintersWindow::kProgress).startsWith(QStringLiteral("Updated")));
                QCOMPARE(run.Cell(0, QtPrintersWindow::kVersion), QStringLiteral("E2.10"));
                QVERIFY(!run.Window().Printer(0)->updatable);
                QCOMPARE(run.Cell(1, QtPrintersWindow::kName), QStringLiteral("Badge station"));
                QVERIFY(!run.Window().Printer(1)->failed);
                QCOMPARE(run.Stage(2), UpdateStage::kNone);
                QCOMPARE(run.Cell(3, QtPrintersWindow::kState), QStringLiteral("gone"));
                QVERIFY(run.Window().Printer(3)->failed);
                QVERIFY2(run.Cell(3, QtPrintersWindow::kProgress).startsWith("failed: "),
                         qPrintable(run.Cell(3, QtPrintersWindow::kProgress)));
                run.Picture(QStringLiteral("qt-printers-window-after-update-all.png"));
                auto* tabs = run.Window().findChild<QTabWidget*>();
                tabs->setCurrentIndex(1);
                QCOMPARE(run.Tree(QtPrintersWindow::kHistoryName)->topLevelItemCount(), 3);
                run.Picture(QStringLiteral("qt-printers-window-history.png"));
                run.Window().close();
            },
            "the printers looked at again");
        run.Run(script);
        QVERIFY2(script.Done(), qPrintable(script.Stuck()));

        for (const char* name : {"Front desk", "Back office", "Badge station"}) {
            QVERIFY2(question.contains(QLatin1String(name)), qPrintable(question));
        }
        QVERIFY(question.contains(QStringLiteral("E1.05 \u2192 E2.10")));
        QVERIFY(!question.contains(QStringLiteral("Up to date")));
        QVERIFY(first.UpgradeOrdered());
        QVERIFY(!breaks.UpgradeOrdered());
        QVERIFY(third.UpgradeOrdered());
        QVERIFY(!SentFirmware(current));
        const std::vector<HistoryEntry> history = run.History();
        QCOMPARE(history.size(), std::size_t{3});
        int updated = 0;
        for (const HistoryEntry& entry : history) {
            if (entry.serial == "SIM0002") {
                QCOMPARE(QString::fromStdString(entry.outcome), QStringLiteral("failed"));
            } else {
                updated += entry.outcome == kOutcomeUpdated ? 1 : 0;
            }
        }
        QCOMPARE(updated, 2);
    }

    // A stop while two printers restart: the window says they must not be
    // switched off and waits for them, the printer not yet begun is sent
    // nothing, and closing the window waits until the two are done.
    void StopDuringTheRestartWaitsForThePrintersPastUpg() {
        WindowRun run(m_argc, m_argv);
        run.options.atOnce = 2;
        SimPrinter& first = run.Add("Front desk", "SIM0001", "E1.05");
        SimPrinter& second = run.Add("Back office", "SIM0002", "E2.9");
        SimPrinter& waiting = run.Add("Badge station", "SIM0003", "E2.09");
        run.clock.Close();
        QString told;
        QString toldOnClose;
        bool closedEarly = false;

        Script script;
        script.Then([&] { return run.Shows(3); },
                    [&] { run.Button(QtPrintersWindow::kUpdateAllName)->click(); }, "listed");
        script.Then([] { return OpenBox() != nullptr; }, [] { Accept(*OpenBox()); },
                    "the question");
        script.Then(
            [&] {
                return run.clock.Waiting() == 2 && run.Stage(0) == UpdateStage::kRestarting &&
                       run.Stage(1) == UpdateStage::kRestarting;
            },
            [&] {
                QVERIFY(run.Cell(0, QtPrintersWindow::kProgress)
                            .contains(QStringLiteral("Do not switch off or unplug")));
                run.Picture(QStringLiteral("qt-printers-window-restarting.png"));
                run.Button(QtPrintersWindow::kStopName)->click();
            },
            "two printers restarting");
        script.Then([] { return OpenBox() != nullptr; },
                    [&] {
                        told = OpenBox()->text();
                        Accept(*OpenBox());
                    },
                    "the stop's warning");
        script.Then([&] { return run.Stage(2) == UpdateStage::kEnded; },
                    [&] {
                        // Closing now says so again and waits for the
                        // restarting printers.
                        run.Window().close();
                    },
                    "the printer not begun ended");
        script.Then([] { return OpenBox() != nullptr; },
                    [&] {
                        toldOnClose = OpenBox()->text();
                        Accept(*OpenBox());
                        closedEarly = !run.Window().isVisible();
                        run.clock.Open();
                    },
                    "the close's warning");
        run.Run(script);
        QVERIFY2(script.Done(), qPrintable(script.Stuck()));

        QVERIFY2(told.contains(QStringLiteral("Do not switch it off or unplug it")),
                 qPrintable(told));
        QCOMPARE(toldOnClose, told);
        QVERIFY(!closedEarly);
        QVERIFY(first.UpgradeOrdered());
        QVERIFY(second.UpgradeOrdered());
        QVERIFY(!SentFirmware(waiting));
        const std::vector<HistoryEntry> history = run.History();
        QCOMPARE(history.size(), std::size_t{2});
        for (const HistoryEntry& entry : history) {
            QCOMPARE(QString::fromStdString(entry.outcome), QStringLiteral("updated"));
        }
    }

    // A stop while a printer's firmware is on its way: nothing further is
    // written to it, so it never gets "UPG" and keeps its firmware.
    void StopDuringTheTransferSendsNothingFurther() {
        WindowRun run(m_argc, m_argv);
        SimPrinter& printer = run.Add("Front desk", "SIM0001", "E1.05");
        HeldTransfer held(run.machine.printers);
        run.services.printers = &held;
        std::size_t receivedAtStop = 0;

        Script script;
        script.Then([&] { return run.Shows(1); },
                    [&] { run.Button(QtPrintersWindow::kUpdateAllName)->click(); }, "listed");
        script.Then([] { return OpenBox() != nullptr; }, [] { Accept(*OpenBox()); },
                    "the question");
        script.Then([&] { return held.Holding() && run.Stage(0) == UpdateStage::kSending; },
                    [&] {
                        run.Button(QtPrintersWindow::kStopName)->click();
                        receivedAtStop = printer.Received().size();
                        held.Release();
                    },
                    "the transfer under way");
        script.Then([&] { return run.Stage(0) == UpdateStage::kEnded && run.Shows(1); },
                    [&] {
                        QVERIFY(run.Window().Printer(0)->failed);
                        run.Window().close();
                    },
                    "the update ended");
        run.Run(script);
        QVERIFY2(script.Done(), qPrintable(script.Stuck()));
        QVERIFY(receivedAtStop > 0);
        // What came after the stop is only the look at the printers that
        // follows every run: their version asked, nothing of the update.
        std::string after = printer.Received().substr(receivedAtStop);
        const std::string versionQuestion =
            std::string(9, '\x05') + "\x01" + "REQ,STA,VRS,\x1c\x03";
        for (std::size_t at; (at = after.find(versionQuestion)) != std::string::npos;) {
            after.erase(at, versionQuestion.size());
        }
        QVERIFY2(after.empty(), QByteArray::fromStdString(after).toHex().constData());
        QVERIFY(!printer.UpgradeOrdered());
        const std::vector<HistoryEntry> history = run.History();
        QCOMPARE(history.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(history[0].outcome), QStringLiteral("failed"));
        QVERIFY2(QString::fromStdString(history[0].reason).contains("was not sent"),
                 history[0].reason.c_str());
    }

    // A printer unplugged while another restarts: its turn finds it gone,
    // nothing is recorded for it, and it leaves the list.
    void PrinterRemovedDuringTheRun() {
        WindowRun run(m_argc, m_argv);
        run.options.atOnce = 1;
        SimPrinter& first = run.Add("Front desk", "SIM0001", "E1.05");
        SimPrinter& removed = run.Add("Back office", "SIM0002", "E2.9");
        run.clock.Close();

        Script script;
        script.Then([&] { return run.Shows(2); },
                    [&] { run.Button(QtPrintersWindow::kUpdateAllName)->click(); }, "listed");
        script.Then([] { return OpenBox() != nullptr; }, [] { Accept(*OpenBox()); },
                    "the question");
        script.Then([&] { return run.clock.Waiting() == 1; },
                    [&] {
                        removed.Unplug();
                        run.clock.Open();
                    },
                    "the first restarting");
        script.Then([&] { return run.Stage(1) == UpdateStage::kEnded; },
                    [&] {
                        QVERIFY(run.Window().Printer(1)->failed);
                        QVERIFY2(
                            run.Window().Printer(1)->outcome.find(u"cannot be opened: gone") == 0,
                            qPrintable(Q(run.Window().Printer(1)->outcome)));
                    },
                    "the removed one's turn");
        // Looked at again after the run: it is gone, and says what became
        // of it.
        script.Then(
            [&] {
                return run.Shows(2) &&
                       run.Cell(1, QtPrintersWindow::kState) == QLatin1String("gone");
            },
            [&] {
                QVERIFY(!run.Window().Printer(1)->updatable);
                run.Window().close();
            },
            "the list showing it gone");
        run.Run(script);
        QVERIFY2(script.Done(), qPrintable(script.Stuck()));
        QVERIFY(first.UpgradeOrdered());
        QVERIFY(!SentFirmware(removed));
        const std::vector<HistoryEntry> history = run.History();
        QCOMPARE(history.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(history[0].serial), QStringLiteral("SIM0001"));
    }

    // A printer plugged in shows up and one pulled out goes, without a
    // Refresh: the bus tells the window, which looks again on its thread.
    void FollowsPrintersPluggedInAndPulledOut() {
        WindowRun run(m_argc, m_argv);
        SimPrinter& first = run.Add("Front desk", "SIM0001", "E1.05");
        SimPrinter& later = run.Add("Back office", "SIM0002", "E2.9");
        later.Unplug();

        Script script;
        script.Then([&] { return run.Shows(1); }, [&] { later.Plug(); }, "one listed");
        script.Then(
            [&] {
                return run.Shows(2) &&
                       run.Cell(1, QtPrintersWindow::kName) == QLatin1String("Back office");
            },
            [&] { first.Unplug(); }, "the one plugged in listed");
        script.Then(
            [&] {
                return run.Shows(1) &&
                       run.Cell(0, QtPrintersWindow::kName) == QLatin1String("Back office");
            },
            [&] { run.Window().close(); }, "the one pulled out gone");
        run.Run(script);
        QVERIFY2(script.Done(), qPrintable(script.Stuck()));
    }

    // The catalog's folder chosen with the folder dialog: it opens at the
    // folder in use, and what it offers replaces the first catalog's;
    // cancelled, it changes nothing.
    void ChoosingTheCatalogFolderWithTheDialog() {
        WindowRun run(m_argc, m_argv);
        run.Add("Front desk", "SIM0001", "E1.05");
        const QString newer = run.WriteCatalog(QStringLiteral("newer"), "E2.11");
        const QString first = Q(run.options.catalogFolder);
        auto folderDialog = [] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr && dialog->isVisible() ? dialog : nullptr;
        };
        auto choose = [&run] { run.Button(QtPrintersWindow::kChooseCatalogName)->click(); };

        Script script;
        script.Then([&] { return run.Shows(1); }, choose, "listed");
        script.Then([&] { return folderDialog() != nullptr; },
                    [&] {
                        QCOMPARE(QDir(folderDialog()->directory()).canonicalPath(),
                                 QDir(first).canonicalPath());
                        folderDialog()->reject();
                    },
                    "the dialog at the folder in use");
        script.Then([&] { return folderDialog() == nullptr && run.Shows(1); },
                    [&] {
                        QCOMPARE(run.Cell(0, QtPrintersWindow::kOffer), QStringLiteral("E2.10"));
                        choose();
                    },
                    "cancelled: the same catalog");
        script.Then([&] { return folderDialog() != nullptr; },
                    [&] {
                        // Gone into the folder, as a person does before Choose.
                        folderDialog()->setDirectory(newer);
                        // As its Choose button does.
                        static_cast<QDialog*>(folderDialog())->accept();
                    },
                    "the dialog again");
        script.Then(
            [&] { return run.Shows(1) && run.Cell(0, QtPrintersWindow::kOffer) == "E2.11"; },
            [&] {
                const QString shown =
                    run.Window()
                        .findChild<QLabel*>(QLatin1String(QtPrintersWindow::kCatalogName))
                        ->text();
                QVERIFY2(shown.contains(QStringLiteral("newer")), qPrintable(shown));
                run.Window().close();
            },
            "the chosen catalog's offer");
        run.Run(script);
        QVERIFY2(script.Done(), qPrintable(script.Stuck()));
    }

    // A catalog that cannot be used is said once: the heading, then its
    // cause, not the heading's words again.
    void ACatalogThatCannotBeUsedIsSaidOnce() {
        WindowRun run(m_argc, m_argv);
        run.Add("Front desk", "SIM0001", "E1.05");
        run.options.catalogFolder += u"-missing";
        Script script;
        script.Then([&] { return run.Shows(1); },
                    [&] {
                        const QString shown =
                            run.Window()
                                .findChild<QLabel*>(QLatin1String(QtPrintersWindow::kCatalogName))
                                ->text();
                        QCOMPARE(shown.count(QStringLiteral("cannot be used"), Qt::CaseInsensitive),
                                 1);
                        QVERIFY2(shown.contains(QStringLiteral("catalog.json")), qPrintable(shown));
                        run.Window().close();
                    },
                    "the catalog's trouble shown");
        run.Run(script);
        QVERIFY2(script.Done(), qPrintable(script.Stuck()));
    }

    // Under a German locale every text of the window is German, and the
    // buttons are wide enough for their texts at any scale.
    void SpeaksTheUsersLanguageAndFitsItsTexts() {
        WindowRun run(m_argc, m_argv, "de_DE.UTF-8");
        run.Add("Front desk", "SIM0001", "E1.05");
        Script script;
        script.Then(
            [&] { return run.Shows(1); },
            [&] {
                QCOMPARE(run.Button(QtPrintersWindow::kUpdateAllName)->text(),
                         QStringLiteral("Alle aktualisieren"));
                QCOMPARE(run.Cell(0, QtPrintersWindow::kState), QStringLiteral("bereit"));
                for (QPushButton* button : run.Window().findChildren<QPushButton*>()) {
                    QVERIFY2(button->width() >= button->sizeHint().width(),
                             qPrintable(button->text()));
                }
                const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
                run.Picture(QStringLiteral("qt-printers-window-de-scale-%1.png").arg(scale));
                run.Window().close();
            },
            "listed");
        run.Run(script);
        QVERIFY2(script.Done(), qPrintable(script.Stuck()));
    }

private:
    int& m_argc;
    char** m_argv;
};

int RunPrintersWindowTests(int argc, char** argv) {
    QtPrintersWindowTest test(argc, argv);
    return QTest::qExec(&test, argc, argv);
}

#include "qt_printers_window_test.moc"
