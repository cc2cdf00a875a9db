#include "frontends/qt/qt_dialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "frontends/progress_texts.h"
#include "frontends/qt/qt_front_end.h"
#include "frontends/qt/qt_images.h"
#include "platform/dialog_description.h"

namespace frontends::qt {

namespace {

// Windows rounds MulDiv results half away from zero.
int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

QString ToQString(const platform::WString& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

platform::WString ToWString(const QString& text) { return text.toStdU16String(); }

// The progress bar runs over both long phases: the first half while the
// firmware is sent, the second half during the wait that follows.
constexpr int kProgressMax = 1000;
constexpr int kProgressSent = 500;

// A built-in picture by its resource number.
QImage BuiltInImage(int resourceNumber) {
    switch (resourceNumber) {
        case platform::kBackgroundBitmapId:
            return MakeBackgroundImage();
        case platform::kBannerBitmapId:
            return MakeBannerImage();
        default:
            return QImage();
    }
}

// The title's colour from its Windows colour value (0x00bbggrr).
QColor TitleColour() {
    return QColor(platform::kTitleColour & 0xFF, (platform::kTitleColour >> 8) & 0xFF,
                  (platform::kTitleColour >> 16) & 0xFF);
}

// The dialog names Windows faces. Where they are not installed, prefer the
// fonts made to their metrics, so texts fit the controls as laid out, over
// whatever the system would pick by default.
void AddFaceSubstitutes() {
    // Qt keeps the substitutes for the whole process: once they are there,
    // adding them again would only lengthen the lists.
    if (!QFont::substitutes(QStringLiteral("Arial Black")).isEmpty()) return;
    const QStringList arialLike = {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                                   QStringLiteral("Arimo")};
    QFont::insertSubstitutions(
        QStringLiteral("MS Shell Dlg"),
        QStringList{QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma")} + arialLike);
    QFont::insertSubstitutions(QStringLiteral("Microsoft Sans Serif"), arialLike);
    QFont::insertSubstitutions(QStringLiteral("Arial Black"), arialLike);
}

// A font by a Windows face name. "Arial Black" is a heavy face at its
// default weight; a stand-in for it is asked for in its heaviest weight.
QFont FaceFont(const QString& faceName, qreal points) {
    AddFaceSubstitutes();
    QFont font(faceName);
    font.setPointSizeF(points);
    if (faceName.endsWith(QLatin1String(" Black"), Qt::CaseInsensitive) &&
        !QFontDatabase::hasFamily(faceName)) {
        font.setWeight(QFont::Black);
    }
    return font;
}

}  // namespace

DialogUnits DialogUnits::ForFont(const QFont& font) {
    // The average width of the 52 Latin letters, rounded, as Windows takes
    // it for a dialog's base unit; the height of the font's cell.
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    DialogUnits units;
    units.baseX = (metrics.horizontalAdvance(letters) + 26) / 52;
    units.baseY = metrics.height();
    return units;
}

int DialogUnits::X(int units) const { return MulDiv(units, baseX, 4); }
int DialogUnits::Y(int units) const { return MulDiv(units, baseY, 8); }

QRect DialogUnits::Map(int x, int y, int cx, int cy) const {
    const int left = X(x);
    const int top = Y(y);
    return QRect(left, top, X(x + cx) - left, Y(y + cy) - top);
}

QtDialog::QtDialog(platform::IDialogLogic& logic, const FrontEndLanguage& language)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowStaysOnTopHint),
      m_logic(logic),
      m_language(language) {
    setWindowTitle(QString::fromUtf16(platform::kUpdateDialog.caption));
    setModal(true);

    // The template's font; its metrics set the dialog units.
    setFont(FaceFont(QString::fromUtf16(platform::kUpdateDialog.fontFace),
                     platform::kUpdateDialog.fontPoints));
    m_units = DialogUnits::ForFont(font());
    setFixedSize(m_units.X(platform::kUpdateDialog.width),
                 m_units.Y(platform::kUpdateDialog.height));

    // In template order, which is also the tab order: later siblings are
    // drawn over earlier ones.
    QWidget* previousInTabOrder = nullptr;
    for (const platform::ControlDescription& control : platform::kUpdateDialogControls) {
        QWidget* widget = CreateControl(control);
        if (widget == nullptr) continue;
        if (control.id > 0) m_controls[control.id] = widget;
        if (widget->focusPolicy() & Qt::TabFocus) {
            if (previousInTabOrder != nullptr) setTabOrder(previousInTabOrder, widget);
            previousInTabOrder = widget;
        }
    }

    QPalette titlePalette = m_controls[platform::control::kTitle]->palette();
    titlePalette.setColor(QPalette::WindowText, TitleColour());
    m_controls[platform::control::kTitle]->setPalette(titlePalette);

    m_banner = static_cast<QLabel*>(m_controls[platform::control::kBanner]);
    m_question = static_cast<QLabel*>(m_controls[platform::control::kQuestion]);
    m_editPrinter = static_cast<QLineEdit*>(m_controls[platform::control::kPrinter]);
    m_updateButton = static_cast<QPushButton*>(m_controls[platform::control::kUpdate]);
    m_exitButton = static_cast<QPushButton*>(m_controls[platform::control::kExit]);
    m_progress = static_cast<QProgressBar*>(m_controls[platform::control::kProgress]);
    m_phase = static_cast<QLabel*>(m_controls[platform::control::kProgressPhase]);

    connect(m_updateButton, &QPushButton::clicked, this,
            [this] { Command(platform::control::kUpdate); });
    connect(m_exitButton, &QPushButton::clicked, this, [this] { Command(platform::kIdOk); });
}

QWidget* QtDialog::CreateControl(const platform::ControlDescription& control) {
    const QString text = QString::fromUtf16(control.text);
    const QRect area = m_units.Map(control.x, control.y, control.width, control.height);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case platform::ControlKind::kPicture: {
            const QImage image = BuiltInImage(text.toInt());
            if (control.id <= 0) {
                // Nothing addresses it, so the dialog paints it itself, under
                // every control: a transparent label over it then needs no
                // background of its own.
                m_paintedPictures.push_back({area.topLeft(), image});
                return nullptr;
            }
            auto* picture = new QLabel(this);
            const QPixmap pixmap = QPixmap::fromImage(image);
            picture->setPixmap(pixmap);
            picture->setGeometry(QRect(area.topLeft(), pixmap.size()));
            widget = picture;
            break;
        }
        case platform::ControlKind::kLabel: {
            // No background of its own: the dialog paints what lies behind, so a
            // shorter new text leaves nothing of the old one.
            auto* label = new QLabel(text, this);
            label->setAutoFillBackground(false);
            label->setAttribute(Qt::WA_TranslucentBackground);
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            label->setWordWrap(true);
            label->setGeometry(area);
            widget = label;
            break;
        }
        case platform::ControlKind::kEdit: {
            auto* edit = new QLineEdit(text, this);
            edit->setReadOnly(true);
            edit->setAlignment(Qt::AlignCenter);
            edit->setGeometry(area);
            widget = edit;
            break;
        }
        case platform::ControlKind::kButton:
        case platform::ControlKind::kDefaultButton: {
            auto* button = new QPushButton(text, this);
            button->setDefault(control.kind == platform::ControlKind::kDefaultButton);
            button->setGeometry(area);
            widget = button;
            break;
        }
        case platform::ControlKind::kGroupBox: {
            // It frames the fields, so it goes under everything.
            auto* group = new QGroupBox(text, this);
            group->setFocusPolicy(Qt::NoFocus);
            group->setGeometry(area);
            group->lower();
            widget = group;
            break;
        }
        case platform::ControlKind::kBusyLabel: {
            // Like the other labels, but below the buttons, in the band the
            // dialog shows only while a long command runs.
            auto* label = new QLabel(text, this);
            label->setAutoFillBackground(false);
            label->setAttribute(Qt::WA_TranslucentBackground);
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            label->setGeometry(area);
            label->hide();
            m_busyLabels.push_back(label);
            widget = label;
            break;
        }
        case platform::ControlKind::kProgress: {
            // Shown in place of the question while a command runs long; it
            // shows a percentage only, so it needs no translation.
            auto* progress = new QProgressBar(this);
            progress->setObjectName(QStringLiteral("progress"));
            progress->setRange(0, kProgressMax);
            progress->setValue(0);
            progress->setTextVisible(true);
            progress->setFormat(QStringLiteral("%p %"));
            progress->setAlignment(Qt::AlignCenter);
            progress->setGeometry(area);
            progress->hide();
            return progress;
        }
    }
    if (control.id > 0) widget->setObjectName(QStringLiteral("ctl%1").arg(control.id));
    return widget;
}

QtDialog::~QtDialog() {
    while (m_waitCursors > 0) EndWaitCursor();
}

int QtDialog::RunModal() {
    const bool wantsDefaultFocus = m_logic.OnInitDialog(*this);
    if (m_ended) {
        // Ended during its initialisation: never shown.
        while (m_waitCursors > 0) EndWaitCursor();
        return m_result;
    }
    if (wantsDefaultFocus) m_editPrinter->setFocus(Qt::OtherFocusReason);
    exec();
    while (m_waitCursors > 0) EndWaitCursor();
    return m_result;
}

QWidget* QtDialog::Control(int controlId) const {
    const auto it = m_controls.find(controlId);
    return it == m_controls.end() ? nullptr : it->second;
}

platform::WString QtDialog::GetControlText(int controlId) {
    QWidget* control = Control(controlId);
    if (auto* label = qobject_cast<QLabel*>(control)) return ToWString(label->text());
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return ToWString(edit->text());
    if (auto* button = qobject_cast<QPushButton*>(control)) return ToWString(button->text());
    return {};
}

void QtDialog::SetControlText(int controlId, const platform::WString& text) {
    QWidget* control = Control(controlId);
    if (control == m_banner) return;  // a picture has no text to show
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(ToQString(text));
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(ToQString(text));
        edit->setCursorPosition(0);
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        button->setText(ToQString(text));
    }
}

void QtDialog::SetControlFont(int controlId, const platform::WString& faceName, int tenthsOfPoint) {
    QWidget* control = Control(controlId);
    if (control == nullptr || tenthsOfPoint <= 0) return;
    control->setFont(FaceFont(ToQString(faceName), tenthsOfPoint / 10.0));
    if (control->isVisible()) control->repaint();
}

bool QtDialog::SetPictureFromFile(int controlId, const platform::WString& bitmapPath) {
    if (controlId != platform::control::kBanner || bitmapPath.empty()) return false;
    // The program writes its paths with "\"; here the separator is "/".
    QString path = ToQString(bitmapPath);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QImage image;
    if (!image.load(path, "BMP") || image.isNull()) return false;
    const QPixmap pixmap = QPixmap::fromImage(image);
    m_banner->setPixmap(pixmap);
    m_banner->resize(pixmap.size());
    return true;
}

void QtDialog::SetWindowIcons() { setWindowIcon(MakeApplicationIcon()); }

platform::MbResult QtDialog::MessageBox(const platform::WString& text,
                                        const platform::WString& caption,
                                        platform::MbButtons buttons, platform::MbIcon icon) {
    return ShowMessageBox(this, text, caption, buttons, icon);
}

void QtDialog::BeginWaitCursor() {
    ++m_waitCursors;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtDialog::EndWaitCursor() {
    if (m_waitCursors == 0) return;
    --m_waitCursors;
    QApplication::restoreOverrideCursor();
}

void QtDialog::ShowProgress(platform::ProgressPhase phase, std::uint64_t done,
                            std::uint64_t total) {
    switch (phase) {
        case platform::ProgressPhase::kSending:
            SetBusy(true);
            m_waiting = false;
            // The words before the bar: whoever watches the bar reads them
            // together.
            SetPhaseText(SendingPhaseText(m_language, done, total));
            SetProgressValue(total == 0
                                 ? kProgressSent
                                 : static_cast<int>(std::min(done, total) * kProgressSent / total));
            break;
        case platform::ProgressPhase::kWaiting:
            SetBusy(true);
            m_waiting = true;
            m_waitTotal = total;
            m_waitDone = 0;
            SetPhaseText(InstallingPhaseText(m_language, total));
            SetProgressValue(total == 0 ? kProgressMax : kProgressSent);
            break;
        case platform::ProgressPhase::kDone:
            // The printer is through both phases: the warning no longer holds.
            m_waiting = false;
            SetBusy(false);
            ShowBusyBand(false);
            break;
    }
    // Let the bar repaint between the blocks of a transfer.
    QCoreApplication::processEvents();
}

void QtDialog::OnClockAdvanced(std::uint32_t milliseconds) {
    if (!m_waiting || m_waitTotal == 0) return;
    m_waitDone = std::min(m_waitTotal, m_waitDone + milliseconds);
    SetPhaseText(InstallingPhaseText(m_language, m_waitTotal - m_waitDone));
    SetProgressValue(kProgressSent +
                     static_cast<int>(m_waitDone * (kProgressMax - kProgressSent) / m_waitTotal));
}

void QtDialog::EndDialog(int result) {
    m_result = result;
    m_ended = true;
    done(result);
}

void QtDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // Pictures lie at their own pixel size; the dialog clips what does not
    // fit.
    QPainter painter(this);
    for (const PaintedPicture& picture : m_paintedPictures) {
        painter.drawImage(picture.topLeft, picture.image);
    }
}

void QtDialog::reject() {
    // Escape: the logic's cancel command, which ends the dialog without a
    // record. Not while a command runs (the window stays live then).
    Command(platform::kIdCancel);
}

void QtDialog::Command(int commandId) {
    if (m_ended || m_commandDepth > 0 || m_busy) return;
    ++m_commandDepth;
    m_waitCursorsAtCommand = m_waitCursors;
    m_logic.OnCommand(commandId);
    --m_commandDepth;
    FinishCommand();
}

void QtDialog::FinishCommand() {
    // A command that left its long phase without saying so still gives the
    // window back; a wait cursor it left on goes with it, as the cursor
    // would on the next mouse move under Windows.
    m_waiting = false;
    SetBusy(false);
    ShowBusyBand(false);
    m_progress->hide();
    m_question->show();
    while (m_waitCursors > m_waitCursorsAtCommand) EndWaitCursor();
}

void QtDialog::SetBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    m_updateButton->setEnabled(!busy);
    m_exitButton->setEnabled(!busy);
    if (busy) {
        m_question->hide();
        m_progress->show();
        ShowBusyBand(true);
    }
}

void QtDialog::ShowBusyBand(bool shown) {
    if (shown == m_busyBandShown) return;
    m_busyBandShown = shown;
    // The dialog grows downwards: every control of the original layout
    // stays where it was.
    setFixedSize(
        m_units.X(platform::kUpdateDialog.width),
        m_units.Y(shown ? platform::kUpdateDialogBusyHeight : platform::kUpdateDialog.height));
    for (QWidget* label : m_busyLabels) label->setVisible(shown);
    if (!shown) m_phase->clear();
}

void QtDialog::SetPhaseText(const platform::WString& text) {
    const QString shown = ToQString(text);
    if (m_phase->text() != shown) m_phase->setText(shown);
}

void QtDialog::SetProgressValue(int value) {
    m_progress->setValue(std::clamp(value, 0, kProgressMax));
}

}  // namespace frontends::qt
