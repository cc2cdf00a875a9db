// The printers window in Qt: the catalog's line, the printers' table with a
// bar per update, the release notes of the chosen printer, the history, and
// the buttons. It draws what the window's logic gives it and passes the
// user's commands on; everything in it runs on Qt's main thread, and what
// other threads show is queued there.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <vector>

#include "platform/printers_window.h"

class QEventLoop;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTabWidget;

namespace frontends::qt {

class QtPrintersWindow : public QMainWindow, public platform::IPrintersWindowView {
public:
    // The children's object names, for tests and accessibility tools.
    static constexpr char kObjectName[] = "printersWindow";
    static constexpr char kPrintersName[] = "printers";
    static constexpr char kHistoryName[] = "history";
    static constexpr char kCatalogName[] = "catalog";
    static constexpr char kNotesName[] = "notes";
    static constexpr char kRefreshName[] = "refresh";
    static constexpr char kUpdateName[] = "update";
    static constexpr char kUpdateAllName[] = "updateAll";
    static constexpr char kStopName[] = "stop";
    static constexpr char kExitName[] = "exit";
    static constexpr char kChooseCatalogName[] = "chooseCatalog";
    // The printers' columns.
    enum Column { kName, kSerial, kState, kVersion, kOffer, kAction, kProgress, kColumns };

    explicit QtPrintersWindow(platform::IPrintersWindowLogic& logic);
    ~QtPrintersWindow() override;

    // Shows the window and returns once it closed.
    void Run();

    // platform::IPrintersWindowView
    void ShowCatalog(const platform::CatalogView& catalog) override;
    void ShowPrinters(const std::vector<platform::PrinterRowView>& rows) override;
    void ShowPrinter(std::size_t row, const platform::PrinterRowView& printer) override;
    void ShowHistory(const std::vector<platform::HistoryRowView>& rows) override;
    void ShowActivity(bool looking, bool updating) override;
    void Post(std::function<void()> step) override;
    bool Ask(const platform::WString& question) override;
    void Tell(const platform::WString& text) override;
    platform::WString ChooseFolder(const platform::WString& start) override;
    void Close() override;

    // What the table shows of a printer now (tests read it).
    const platform::PrinterRowView* Printer(std::size_t row) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void DrawPrinter(std::size_t row);
    void ShowChosen();
    void UpdateButtons();
    void Tick();
    QString ProgressText(std::size_t row) const;

    platform::IPrintersWindowLogic& m_logic;
    const platform::PrintersWindowTexts& m_texts;
    QLabel* m_catalog = nullptr;
    QTreeWidget* m_printers = nullptr;
    QTreeWidget* m_history = nullptr;
    QLabel* m_notes = nullptr;
    QTabWidget* m_tabs = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_chooseCatalog = nullptr;
    QPushButton* m_update = nullptr;
    QPushButton* m_updateAll = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_exit = nullptr;
    std::vector<platform::PrinterRowView> m_rows;
    std::vector<QElapsedTimer> m_restartSince;  // per row, while it restarts
    QTimer m_countdown;
    bool m_looking = false;
    bool m_updating = false;
    bool m_mayClose = false;
    bool m_closed = false;
    QEventLoop* m_loop = nullptr;  // while Run waits
};

}  // namespace frontends::qt
