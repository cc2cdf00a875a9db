#include "frontends/qt/qt_busy_window.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "frontends/qt/qt_front_end.h"
#include "localization/translation_table.h"

namespace frontends::qt {

namespace {

// Whether a window of the program other than `except` is on screen.
bool OtherWindowShown(const QWidget* except) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != except && widget->isWindow() && widget->isVisible()) return true;
    }
    return false;
}

}  // namespace

QtBusyWindow::QtBusyWindow(const FrontEndLanguage& language) : m_language(language) {}

QtBusyWindow::~QtBusyWindow() { Hide(); }

void QtBusyWindow::Build() {
    // No close button: Cancel is the one way out, and says what it does.
    m_window =
        std::make_unique<QWidget>(nullptr, Qt::Dialog | Qt::CustomizeWindowHint |
                                               Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    m_window->setObjectName(QLatin1String(kObjectName));
    m_window->setWindowTitle(QString::fromUtf16(kCaption));
    auto* layout = new QVBoxLayout(m_window.get());
    const platform::WString text = m_language.Translate(u"Waiting for the printer to answer...");
    auto* label = new QLabel(QString::fromStdU16String(text), m_window.get());
    label->setObjectName(QStringLiteral("busyText"));
    layout->addWidget(label);
    // Without a known end: the bar only shows that the program lives.
    auto* bar = new QProgressBar(m_window.get());
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    // The read under way ends at its next attempt, which for a silent
    // printer comes within the 5 s a read attempt may wait.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel =
        new QPushButton(QString::fromStdU16String(m_language.Translate(u"Cancel")), m_window.get());
    cancel->setObjectName(QLatin1String(kCancelName));
    QObject::connect(cancel, &QPushButton::clicked, this, [this] {
        m_gaveUp = true;
        Hide();
    });
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    m_window->setFixedSize(m_window->sizeHint());
}

void QtBusyWindow::OnPrinterSilent(std::uint64_t elapsedMs) {
    if (elapsedMs <= kQuietMs || m_gaveUp) return;
    if (!IsShown()) {
        if (OtherWindowShown(m_window.get())) return;
        if (!m_window) Build();
        m_window->show();
        qApp->installEventFilter(this);
    }
    // Drawn now: the next attempt of the read blocks until its time-out.
    QCoreApplication::processEvents();
}

void QtBusyWindow::OnWaitEnded(bool answered) {
    // A read that gave up is followed by more of the same (a second query,
    // a prompt): the window stays until the printer answers or another
    // window takes over.
    if (answered) {
        // A Cancel that came too late for this wait does not end the next.
        m_gaveUp = false;
        Hide();
    }
}

bool QtBusyWindow::IsShown() const { return m_window && m_window->isVisible(); }

bool QtBusyWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched != m_window.get()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->isWindow()) Hide();
    }
    return false;
}

void QtBusyWindow::Hide() {
    if (!IsShown()) return;
    if (qApp != nullptr) qApp->removeEventFilter(this);
    m_window->hide();
}

}  // namespace frontends::qt
