// The update dialog as a Qt widget. It implements the view that
// the dialog's logic drives; the logic itself is not repeated here.
#pragma once

#include <QDialog>
#include <QImage>
#include <cstdint>
#include <map>
#include <vector>

#include "frontends/front_end_language.h"
#include "platform/dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QGroupBox;
class QProgressBar;
namespace platform {
struct ControlDescription;
}

namespace frontends::qt {

// Windows' dialog units for a font: a horizontal unit is a quarter of the
// font's average character width, a vertical unit an eighth of its height.
struct DialogUnits {
    int baseX = 0;  // average character width in pixels
    int baseY = 0;  // character height in pixels

    static DialogUnits ForFont(const QFont& font);
    // Maps a rectangle given in dialog units to pixels the way MapDialogRect
    // does: each edge is scaled and rounded on its own.
    QRect Map(int x, int y, int cx, int cy) const;
    int X(int units) const;
    int Y(int units) const;
};

class QtDialog : public QDialog, public platform::IDialogView {
public:
    // `language` speaks the run's language for the dialog's own figures (the
    // busy labels); it outlives the dialog.
    QtDialog(platform::IDialogLogic& logic, const FrontEndLanguage& language);
    ~QtDialog() override;

    // Runs OnInitDialog, shows the dialog and dispatches commands until the
    // logic ends it.
    int RunModal();

    // A control of the template by id (nullptr for an unknown id), and the
    // progress bar that the long-running command shows.
    QWidget* Control(int controlId) const;
    QProgressBar* Progress() const { return m_progress; }
    const DialogUnits& Units() const { return m_units; }
    bool IsBusy() const { return m_busy; }

    // Time spent by the adapted clock; moves the bar during a wait phase.
    void OnClockAdvanced(std::uint32_t milliseconds);

    // platform::IDialogView
    platform::WString GetControlText(int controlId) override;
    void SetControlText(int controlId, const platform::WString& text) override;
    void SetControlFont(int controlId, const platform::WString& faceName,
                        int tenthsOfPoint) override;
    bool SetPictureFromFile(int controlId, const platform::WString& bitmapPath) override;
    void SetWindowIcons() override;
    platform::MbResult MessageBox(const platform::WString& text, const platform::WString& caption,
                                  platform::MbButtons buttons, platform::MbIcon icon) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void ShowProgress(platform::ProgressPhase phase, std::uint64_t done,
                      std::uint64_t total) override;
    void EndDialog(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Escape (and a close request from the window manager) arrive here.
    void reject() override;

private:
    // Builds one control of the template; nullptr for a picture the dialog
    // paints itself.
    QWidget* CreateControl(const platform::ControlDescription& control);
    void Command(int commandId);
    void SetBusy(bool busy);
    void FinishCommand();
    void SetProgressValue(int value);
    void SetPhaseText(const platform::WString& text);
    // The band below the buttons with the busy labels, shown or not.
    void ShowBusyBand(bool shown);

    platform::IDialogLogic& m_logic;
    const FrontEndLanguage& m_language;
    DialogUnits m_units;
    struct PaintedPicture {
        QPoint topLeft;
        QImage image;
    };
    std::vector<PaintedPicture> m_paintedPictures;
    std::map<int, QWidget*> m_controls;
    QLabel* m_banner = nullptr;
    QLabel* m_question = nullptr;
    QLineEdit* m_editPrinter = nullptr;
    QPushButton* m_updateButton = nullptr;
    QPushButton* m_exitButton = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_phase = nullptr;
    std::vector<QWidget*> m_busyLabels;

    int m_result = -1;  // as when the dialog could not run
    bool m_ended = false;
    int m_commandDepth = 0;
    int m_waitCursors = 0;
    int m_waitCursorsAtCommand = 0;
    bool m_busy = false;
    bool m_busyBandShown = false;
    bool m_waiting = false;
    std::uint64_t m_waitTotal = 0;
    std::uint64_t m_waitDone = 0;
};

}  // namespace frontends::qt
