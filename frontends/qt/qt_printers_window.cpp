/*
 * Builds the printers window, turns its clicks into calls of the logic, and draws the rows the
 * logic sends back. The view's Show methods copy their data into a step that Post queues for Qt's
 * thread, so m_rows and the widgets change only there. Ask, Tell, ChooseFolder and Close act at
 * once and must be called on that thread. Table item n stands for m_rows[n], so the table must
 * stay unsorted. Run shows the window, hands it to the logic, and waits in a local event loop that
 * closeEvent ends.
 */
#include "frontends/qt/qt_printers_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace frontends::qt {

namespace {

QString Q(const platform::WString& text) { return QString::fromStdU16String(text); }

QPushButton* Button(QWidget* parent, const platform::WString& text, const char* name) {
    auto* button = new QPushButton(Q(text), parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

}  // namespace

// Both references are kept for the window's whole life, so the logic and the texts it returns must
// outlive the window.
QtPrintersWindow::QtPrintersWindow(platform::IPrintersWindowLogic& logic)
    : m_logic(logic), m_texts(logic.Texts()) {
    setObjectName(QLatin1String(kObjectName));
    setWindowTitle(Q(m_texts.title));
    // Closing only hides the window: Run still uses its members after the close, and the owner
    // destroys it.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* catalogLine = new QHBoxLayout;
    auto* catalogLabel = new QLabel(Q(m_texts.catalog), central);
    m_catalog = new QLabel(central);
    m_catalog->setObjectName(QLatin1String(kCatalogName));
    m_catalog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_catalog->setWordWrap(true);
    m_chooseCatalog = Button(central, m_texts.chooseCatalog, kChooseCatalogName);
    catalogLine->addWidget(catalogLabel);
    catalogLine->addWidget(m_catalog, 1);
    catalogLine->addWidget(m_chooseCatalog);
    layout->addLayout(catalogLine);

    m_tabs = new QTabWidget(central);
    auto* printersPage = new QWidget(m_tabs);
    auto* printersLayout = new QVBoxLayout(printersPage);
    m_printers = new QTreeWidget(printersPage);
    m_printers->setObjectName(QLatin1String(kPrintersName));
    m_printers->setRootIsDecorated(false);
    m_printers->setAllColumnsShowFocus(true);
    // The labels follow the order of enum Column, because DrawPrinter writes each cell by that
    // index; a new column needs its place in both.
    m_printers->setHeaderLabels({Q(m_texts.name), Q(m_texts.serial), Q(m_texts.state),
                                 Q(m_texts.version), Q(m_texts.offer), Q(m_texts.action),
                                 Q(m_texts.progress)});
    m_printers->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_printers->header()->setStretchLastSection(true);
    m_printers->setAccessibleName(Q(m_texts.printers));
    printersLayout->addWidget(m_printers, 1);
    m_notes = new QLabel(printersPage);
    m_notes->setObjectName(QLatin1String(kNotesName));
    m_notes->setWordWrap(true);
    m_notes->setTextFormat(Qt::PlainText);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    printersLayout->addWidget(m_notes);
    m_tabs->addTab(printersPage, Q(m_texts.printers));

    m_history = new QTreeWidget(m_tabs);
    m_history->setObjectName(QLatin1String(kHistoryName));
    m_history->setRootIsDecorated(false);
    // The same order as the cells that ShowHistory fills, which has no column enum to lean on.
    m_history->setHeaderLabels({Q(m_texts.time), Q(m_texts.printer), Q(m_texts.versions),
                                Q(m_texts.outcome), Q(m_texts.reason)});
    m_history->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_history->setAccessibleName(Q(m_texts.history));
    m_tabs->addTab(m_history, Q(m_texts.history));
    layout->addWidget(m_tabs, 1);

    auto* buttons = new QHBoxLayout;
    m_refresh = Button(central, m_texts.refresh, kRefreshName);
    // Set after the text, because QAbstractButton::setText replaces the shortcut with the text's
    // mnemonic, or with none.
    m_refresh->setShortcut(QKeySequence::Refresh);
    m_update = Button(central, m_texts.update, kUpdateName);
    m_updateAll = Button(central, m_texts.updateAll, kUpdateAllName);
    m_stop = Button(central, m_texts.stop, kStopName);
    m_exit = Button(central, m_texts.close, kExitName);
    buttons->addWidget(m_refresh);
    buttons->addStretch(1);
    buttons->addWidget(m_update);
    buttons->addWidget(m_updateAll);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_exit);
    layout->addLayout(buttons);
    setCentralWidget(central);

    QMenu* help = menuBar()->addMenu(QStringLiteral("?"));
    QAction* about = help->addAction(Q(m_texts.about));
    about->setShortcut(QKeySequence::HelpContents);
    connect(about, &QAction::triggered, this, [this] { m_logic.OnAbout(); });

    connect(m_refresh, &QPushButton::clicked, this, [this] { m_logic.OnRefresh(); });
    connect(m_chooseCatalog, &QPushButton::clicked, this, [this] { m_logic.OnChooseCatalog(); });
    connect(m_update, &QPushButton::clicked, this, [this] {
        const int row = m_printers->indexOfTopLevelItem(m_printers->currentItem());
        if (row >= 0) m_logic.OnUpdate(static_cast<std::size_t>(row));
    });
    connect(m_updateAll, &QPushButton::clicked, this, [this] { m_logic.OnUpdateAll(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { m_logic.OnStop(); });
    // close() goes through closeEvent, so this button asks the logic first, just as the title
    // bar's does.
    connect(m_exit, &QPushButton::clicked, this, [this] { close(); });
    connect(m_printers, &QTreeWidget::currentItemChanged, this, [this] {
        ShowChosen();
        UpdateButtons();
    });
    // Enter on a printer updates it, as its button would.
    connect(m_printers, &QTreeWidget::itemActivated, this, [this] { m_update->click(); });

    // The timer only redraws: ShowPrinter starts it when a printer begins to restart, and Tick
    // stops it when none is left.
    m_countdown.setInterval(1000);
    connect(&m_countdown, &QTimer::timeout, this, [this] { Tick(); });
    UpdateButtons();
    m_printers->setFocus();
    // Room for every column of a few printers, in the user's font: the
    // window grows with the system's font size and scale.
    const QFontMetrics metrics = fontMetrics();
    resize(metrics.averageCharWidth() * 150, metrics.height() * 26);
}

QtPrintersWindow::~QtPrintersWindow() = default;

// Blocks its caller until the window closes, while the nested loop handles clicks and posted
// steps. m_closed is never cleared, so a window object serves one Run.
void QtPrintersWindow::Run() {
    QEventLoop loop;
    m_loop = &loop;
    show();
    m_logic.OnOpen(*this);
    // OnOpen may already have closed the window; quit() has no effect on a loop that has not
    // started, so exec() would then never return.
    if (!m_closed) loop.exec();
    m_loop = nullptr;
}

// Both ways to close meet here: the user's, which the logic may refuse, and Close(), which skips
// that question through m_mayClose.
void QtPrintersWindow::closeEvent(QCloseEvent* event) {
    if (!m_mayClose && !m_logic.OnCloseRequested()) {
        // The logic closes the window once its printers are safe.
        event->ignore();
        return;
    }
    event->accept();
    m_closed = true;
    if (m_loop != nullptr) m_loop->quit();
}

// The flag comes first because close() calls closeEvent before it returns; without it the logic
// would be asked about its own decision.
void QtPrintersWindow::Close() {
    m_mayClose = true;
    close();
}

// Queued even when the caller is already on Qt's thread, so the steps of one thread run in the
// order they were posted and never inside the caller. Callers capture by value, since their
// arguments may be gone by then. Qt drops steps still waiting when the window is destroyed.
void QtPrintersWindow::Post(std::function<void()> step) {
    QMetaObject::invokeMethod(
        this, [step = std::move(step)] { step(); }, Qt::QueuedConnection);
}

void QtPrintersWindow::ShowCatalog(const platform::CatalogView& catalog) {
    Post([this, catalog] {
        QString text = Q(catalog.folder);
        if (!text.isEmpty()) text += QStringLiteral(" \u2014 ");
        m_catalog->setText(text + Q(catalog.summary));
    });
}

void QtPrintersWindow::ShowPrinters(const std::vector<platform::PrinterRowView>& rows) {
    Post([this, rows] {
        // Taken before clear() loses the choice; -1, for no choice, becomes the first row.
        const int chosen = std::max(0, m_printers->indexOfTopLevelItem(m_printers->currentItem()));
        // Filled before the table, because DrawPrinter and the handler of the selection signal
        // read it.
        m_rows = rows;
        m_restartSince.assign(rows.size(), QElapsedTimer());
        m_printers->clear();
        for (std::size_t row = 0; row < rows.size(); ++row) {
            auto* item = new QTreeWidgetItem(m_printers);
            (void)item;
            DrawPrinter(row);
        }
        if (!rows.empty()) {
            // Keeps the choice by position, within the new list: index 4 of an old list becomes
            // index 2 when three rows are left.
            m_printers->setCurrentItem(
                m_printers->topLevelItem(std::min(chosen, static_cast<int>(rows.size()) - 1)));
        }
        ShowChosen();
        UpdateButtons();
    });
}

void QtPrintersWindow::ShowPrinter(std::size_t row, const platform::PrinterRowView& printer) {
    Post([this, row, printer] {
        // The list may have become shorter between posting and running this step.
        if (row >= m_rows.size()) return;
        const bool restarting = printer.stage == platform::UpdateStage::kRestarting;
        // Only the change into kRestarting starts the clock: later reports of the same stage must
        // not set the countdown back. The comparison needs the old row, so m_rows[row] is replaced
        // afterwards.
        if (restarting && m_rows[row].stage != platform::UpdateStage::kRestarting) {
            m_restartSince[row].start();
            m_countdown.start();
        }
        m_rows[row] = printer;
        DrawPrinter(row);
        if (m_printers->indexOfTopLevelItem(m_printers->currentItem()) == static_cast<int>(row)) {
            ShowChosen();
        }
        UpdateButtons();
    });
}

void QtPrintersWindow::ShowHistory(const std::vector<platform::HistoryRowView>& rows) {
    Post([this, rows] {
        m_history->clear();
        for (const platform::HistoryRowView& row : rows) {
            new QTreeWidgetItem(m_history, {Q(row.time), Q(row.printer), Q(row.versions),
                                            Q(row.outcome), Q(row.reason)});
        }
    });
}

void QtPrintersWindow::ShowActivity(bool looking, bool updating) {
    Post([this, looking, updating] {
        m_looking = looking;
        m_updating = updating;
        if (looking) {
            setCursor(Qt::BusyCursor);
        } else {
            unsetCursor();
        }
        UpdateButtons();
    });
}

QString QtPrintersWindow::ProgressText(std::size_t row) const {
    const platform::PrinterRowView& printer = m_rows[row];
    switch (printer.stage) {
        case platform::UpdateStage::kNone:
            return {};
        case platform::UpdateStage::kQueued:
            return Q(m_texts.queued);
        case platform::UpdateStage::kChecking:
            return Q(m_texts.checking);
        case platform::UpdateStage::kSending:
            return Q(m_texts.sending);
        case platform::UpdateStage::kConfirming:
            return Q(m_texts.confirming);
        case platform::UpdateStage::kRestarting: {
            const qint64 elapsed =
                m_restartSince[row].isValid() ? m_restartSince[row].elapsed() : 0;
            // In this stage total is a time in milliseconds, as elapsed() is. With a total of
            // 60000 and 12500 elapsed, 47500 / 1000 shows 47; past the total it stays at 0.
            const qint64 left =
                std::max<qint64>(0, static_cast<qint64>(printer.total) - elapsed) / 1000;
            return Q(m_texts.restarting) + QStringLiteral(" %1 ").arg(left) +
                   Q(m_texts.secondsLeft) + QStringLiteral(". ") + Q(m_texts.restartWarning);
        }
        case platform::UpdateStage::kEnded:
            return Q(printer.outcome);
    }
    return {};
}

// Redraws one row from m_rows, so new data must be stored there first. It may run many times on
// the same item: the bar is made once, reused while sending, and removed afterwards.
void QtPrintersWindow::DrawPrinter(std::size_t row) {
    QTreeWidgetItem* item = m_printers->topLevelItem(static_cast<int>(row));
    if (item == nullptr) return;
    const platform::PrinterRowView& printer = m_rows[row];
    item->setText(kName, Q(printer.name));
    item->setText(kSerial, Q(printer.serial));
    item->setText(kState, Q(printer.state));
    item->setText(kVersion, Q(printer.version));
    item->setText(kOffer, Q(printer.offer));
    item->setText(kAction, Q(printer.action));
    item->setToolTip(kAction, Q(printer.reason));
    const bool sending = printer.stage == platform::UpdateStage::kSending;
    auto* bar = qobject_cast<QProgressBar*>(m_printers->itemWidget(item, kProgress));
    if (sending) {
        if (bar == nullptr) {
            bar = new QProgressBar;
            bar->setRange(0, 100);
            m_printers->setItemWidget(item, kProgress, bar);
        }
        // While sending, done and total measure the transfer: 512000 of 2048000 gives 25. A total
        // of 0 shows 0 instead of dividing by zero.
        bar->setValue(printer.total == 0 ? 0
                                         : static_cast<int>(printer.done * 100 / printer.total));
        bar->setFormat(Q(m_texts.sending) + QStringLiteral(" %p %"));
        item->setText(kProgress, QString());
    } else {
        if (bar != nullptr) m_printers->removeItemWidget(item, kProgress);
        item->setText(kProgress, ProgressText(row));
        item->setToolTip(kProgress, ProgressText(row));
    }
    item->setForeground(kProgress, printer.stage == platform::UpdateStage::kEnded && printer.failed
                                       ? palette().brush(QPalette::Active, QPalette::Link)
                                       : palette().brush(QPalette::Active, QPalette::Text));
}

// Each redraw works out the seconds from the row's own timer, so a late tick corrects itself and
// several printers can count down at once.
void QtPrintersWindow::Tick() {
    bool any = false;
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].stage != platform::UpdateStage::kRestarting) continue;
        any = true;
        DrawPrinter(row);
    }
    if (!any) m_countdown.stop();
}

void QtPrintersWindow::ShowChosen() {
    const int row = m_printers->indexOfTopLevelItem(m_printers->currentItem());
    if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) {
        m_notes->clear();
        return;
    }
    const platform::PrinterRowView& printer = m_rows[static_cast<std::size_t>(row)];
    QString text;
    if (!printer.reason.empty())
        text += Q(printer.action) + QStringLiteral(": ") + Q(printer.reason);
    if (!printer.notes.empty()) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += Q(m_texts.notes) + QLatin1Char(' ') + Q(printer.notes);
    }
    if (printer.stage == platform::UpdateStage::kEnded) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += Q(printer.outcome);
    }
    m_notes->setText(text);
}

// Stop follows m_updating alone, so it stays disabled during a mere search. Exit is not touched
// here, because closeEvent decides about closing.
void QtPrintersWindow::UpdateButtons() {
    const bool idle = !m_looking && !m_updating;
    const int row = m_printers->indexOfTopLevelItem(m_printers->currentItem());
    const bool chosenUpdatable = row >= 0 && static_cast<std::size_t>(row) < m_rows.size() &&
                                 m_rows[static_cast<std::size_t>(row)].updatable;
    const bool anyUpdatable = std::any_of(m_rows.begin(), m_rows.end(),
                                          [](const auto& printer) { return printer.updatable; });
    m_refresh->setEnabled(idle);
    m_chooseCatalog->setEnabled(idle);
    // A disabled button ignores click(), so this also keeps Enter in the table from starting an
    // update.
    m_update->setEnabled(idle && chosenUpdatable);
    m_updateAll->setEnabled(idle && anyUpdatable);
    m_stop->setEnabled(m_updating);
}

// exec() runs its own event loop, so posted steps are still drawn while the question is open, and
// m_rows may differ when it returns.
bool QtPrintersWindow::Ask(const platform::WString& question) {
    QMessageBox box(this);
    box.setWindowTitle(Q(m_texts.title));
    box.setTextFormat(Qt::PlainText);
    box.setText(Q(question));
    box.setIcon(QMessageBox::Question);
    QPushButton* yes = box.addButton(Q(m_texts.update), QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(Q(m_texts.cancel), QMessageBox::RejectRole);
    // Enter pressed at once, Escape and closing the box all count as no; true needs the update
    // button itself.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void QtPrintersWindow::Tell(const platform::WString& text) {
    QMessageBox box(this);
    box.setWindowTitle(Q(m_texts.title));
    box.setTextFormat(Qt::PlainText);
    box.setText(Q(text));
    box.setIcon(QMessageBox::Information);
    box.addButton(QMessageBox::Ok);
    box.exec();
}

// A cancelled dialog returns an empty text, which the caller must tell from a folder.
platform::WString QtPrintersWindow::ChooseFolder(const platform::WString& start) {
    return QFileDialog::getExistingDirectory(this, Q(m_texts.chooseCatalog), Q(start))
        .toStdU16String();
}

// The pointer leads into m_rows: ShowPrinter changes the row in place, but ShowPrinters may move
// or drop it, so it must not be kept.
const platform::PrinterRowView* QtPrintersWindow::Printer(std::size_t row) const {
    return row < m_rows.size() ? &m_rows[row] : nullptr;
}

}  // namespace frontends::qt
