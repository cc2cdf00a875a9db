// The native Windows front end: message boxes, the update dialog (built by
// the resource script, addressed by the ids of platform/dialog_description.h)
// as a view of the dialog logic, a clock that keeps the dialog alive while
// the program waits, and the busy window of a silent printer.
// windows.h first: commctrl.h relies on its types.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on
// The dialog view has a method of this name, which windows.h would rename.
#undef MessageBox

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frontends/frontend.h"
#include "frontends/progress_texts.h"
#include "frontends/win32/win32_busy_window.h"
#include "frontends/win32/win32_framework.h"
#include "platform/dialog_description.h"

namespace frontends::win32 {
namespace {

using platform::MbButtons;
using platform::MbIcon;
using platform::MbResult;
using platform::WString;
namespace control = platform::control;

std::wstring ToWide(const WString& text) { return std::wstring(text.begin(), text.end()); }

WString FromWide(const std::wstring& text) { return WString(text.begin(), text.end()); }

MbResult ShowBox(HWND owner, const WString& text, const WString& caption, MbButtons buttons,
                 MbIcon icon) {
    UINT type = buttons == MbButtons::kRetryCancel ? MB_RETRYCANCEL : MB_OK;
    if (icon == MbIcon::kExclamation) type |= MB_ICONEXCLAMATION;
    const std::wstring wideText = ToWide(text);
    const std::wstring wideCaption = ToWide(caption);
    const int answer = MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), type);
    if (buttons == MbButtons::kOk) return MbResult::kOk;
    return answer == IDRETRY ? MbResult::kRetry : MbResult::kCancel;
}

// Progress bar range: fine enough for a smooth bar, small enough for the
// control's 32-bit range whatever the firmware's size.
constexpr int kProgressSteps = 1000;

// Longest slice of a wait between two looks at the message queue.
constexpr std::uint32_t kWaitSliceMs = 50;

class UpdaterDialog : public Dialog, public platform::IDialogView {
public:
    // `language` speaks the run's language for the busy labels' figures; it
    // outlives the dialog.
    explicit UpdaterDialog(const FrontEndLanguage& language)
        : Dialog(platform::kUpdateDialogResourceId),
          m_language(language),
          m_icon(
              LoadIconW(Application::Instance(), MAKEINTRESOURCEW(platform::kApplicationIconId))),
          m_secondIcon(
              LoadIconW(Application::Instance(), MAKEINTRESOURCEW(platform::kApplicationIconId))) {}

    ~UpdaterDialog() override {
        for (HFONT font : m_fonts) DeleteObject(font);
        for (HBITMAP bitmap : m_bitmaps) DeleteObject(bitmap);
    }

    // The busy window goes as soon as the dialog appears.
    int RunModal(platform::IDialogLogic& logic, BusyWindow& busyWindow) {
        m_logic = &logic;
        m_busyWindow = &busyWindow;
        Application::InitCommonControls();
        const INT_PTR result = DoModal();
        m_logic = nullptr;
        return static_cast<int>(result);
    }

    HWND Window() const { return m_window; }

    // Called by the clock for every slice of a wait while the dialog is up.
    void OnWaitSlice(std::uint32_t elapsedMs) {
        if (m_phase == platform::ProgressPhase::kWaiting && m_waitTotal > 0) {
            m_waitDone = std::min<std::uint64_t>(m_waitDone + elapsedMs, m_waitTotal);
            SetPhaseText(InstallingPhaseText(m_language, m_waitTotal - m_waitDone));
            SetProgressPosition(m_waitDone, m_waitTotal);
        }
    }

    // platform::IDialogView
    WString GetControlText(int controlId) override {
        HWND control = GetDlgItem(m_window, controlId);
        if (!control) return {};
        const int length = GetWindowTextLengthW(control);
        std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
        const int copied = GetWindowTextW(control, buffer.data(), length + 1);
        return FromWide(std::wstring(buffer.data(), static_cast<std::size_t>(copied)));
    }

    void SetControlText(int controlId, const WString& text) override {
        // For the labels this reaches TransparentStatic's set-text handling.
        const std::wstring wide = ToWide(text);
        SetDlgItemTextW(m_window, controlId, wide.c_str());
    }

    void SetControlFont(int controlId, const WString& faceName, int tenthsOfPoint) override {
        HDC dc = GetDC(m_window);
        const int height = -MulDiv(tenthsOfPoint, GetDeviceCaps(dc, LOGPIXELSY), 720);
        ReleaseDC(m_window, dc);
        const std::wstring face = ToWide(faceName);
        HFONT font = CreateFontW(height, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 DEFAULT_PITCH | FF_DONTCARE, face.c_str());
        if (!font) return;
        // Fonts live as long as the dialog: the controls keep using them.
        m_fonts.push_back(font);
        SendDlgItemMessageW(m_window, controlId, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }

    bool SetPictureFromFile(int controlId, const WString& bitmapPath) override {
        const std::wstring path = ToWide(bitmapPath);
        HANDLE image = LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0,
                                  LR_LOADFROMFILE | LR_CREATEDIBSECTION);
        if (!image) return false;
        m_bitmaps.push_back(static_cast<HBITMAP>(image));
        SendDlgItemMessageW(m_window, controlId, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(image));
        return true;
    }

    void SetWindowIcons() override {
        SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
        SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
        SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_secondIcon));
        SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_secondIcon));
    }

    MbResult MessageBox(const WString& text, const WString& caption, MbButtons buttons,
                        MbIcon icon) override {
        return ShowBox(m_window, text, caption, buttons, icon);
    }

    void BeginWaitCursor() override {
        ++m_waitCursor;
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    }

    void EndWaitCursor() override {
        if (m_waitCursor > 0) --m_waitCursor;
        if (m_waitCursor == 0) SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    }

    void ShowProgress(platform::ProgressPhase phase, std::uint64_t done,
                      std::uint64_t total) override {
        if (!m_window) return;
        m_phase = phase;
        if (phase == platform::ProgressPhase::kDone) {
            SetBusy(false);
        } else {
            SetBusy(true);
            if (phase == platform::ProgressPhase::kWaiting) {
                m_waitTotal = total;
                m_waitDone = 0;
                SetPhaseText(InstallingPhaseText(m_language, total));
                SetProgressPosition(0, total);
            } else {
                SetPhaseText(SendingPhaseText(m_language, done, total));
                SetProgressPosition(done, total);
            }
        }
        PumpMessages(m_window);
    }

    void EndDialog(int result) override { Dialog::EndDialog(result); }

protected:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override {
        switch (message) {
            case WM_SHOWWINDOW:
                if (wParam && m_busyWindow) m_busyWindow->Hide();
                return false;
            case WM_INITDIALOG:
                Bind();
                result = m_logic->OnInitDialog(*this) ? TRUE : FALSE;
                return true;
            case WM_COMMAND:
                return OnCommand(LOWORD(wParam), HIWORD(wParam));
            case WM_CTLCOLORSTATIC:
                result = reinterpret_cast<INT_PTR>(
                    OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
                return result != 0;
            case WM_PAINT:
                return IsIconic(m_window) && OnPaintMinimized();
            case WM_QUERYDRAGICON:
                result = reinterpret_cast<INT_PTR>(m_icon);
                return true;
            case WM_SETCURSOR:
                if (m_waitCursor > 0) {
                    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
                    SetWindowLongPtrW(m_window, DWLP_MSGRESULT, TRUE);
                    result = TRUE;
                    return true;
                }
                return false;
            default:
                (void)lParam;
                return false;
        }
    }

private:
    void Bind() {
        static const int kLabels[] = {control::kPrinterLabel,
                                      control::kCurrentVersionLabel,
                                      control::kUpdateVersionLabel,
                                      control::kQuestion,
                                      control::kTitle,
                                      control::kProgressPhase,
                                      control::kKeepConnected};
        for (std::size_t i = 0; i < std::size(kLabels); ++i) {
            m_labels[i].SubclassDlgItem(m_window, kLabels[i]);
        }
        m_editCurrentVersion.Attach(GetDlgItem(m_window, control::kCurrentVersion));
        m_editUpdateVersion.Attach(GetDlgItem(m_window, control::kUpdateVersion));
        m_editPrinter.Attach(GetDlgItem(m_window, control::kPrinter));
        m_banner.Attach(GetDlgItem(m_window, control::kBanner));
        m_updateButton.Attach(GetDlgItem(m_window, control::kUpdate));
        m_exitButton.Attach(GetDlgItem(m_window, control::kExit));
    }

    bool OnCommand(int id, int notification) {
        if (id != control::kUpdate && id != control::kExit && id != platform::kIdCancel)
            return false;
        if (id == control::kUpdate && notification != BN_CLICKED) return false;
        // A command that waits pumps messages: while it runs, a second one
        // (Escape, Enter, a click that slipped through) must not start.
        if (m_inCommand) return true;
        m_inCommand = true;
        m_logic->OnCommand(id);
        m_inCommand = false;
        if (m_busy) SetBusy(false);
        return true;
    }

    HBRUSH OnCtlColor(HDC dc, HWND control) {
        // The control first: a transparent label answers for itself.
        HBRUSH brush = nullptr;
        if (TransparentStatic* label = TransparentStatic::FromHandle(control)) {
            brush = label->CtlColor(dc);
        }
        if (::GetDlgCtrlID(control) == control::kTitle) SetTextColor(dc, platform::kTitleColour);
        return brush;
    }

    bool OnPaintMinimized() {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(m_window, &paint);
        SendMessageW(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(m_window, &rect);
        const int x = (rect.right - rect.left - cxIcon + 1) / 2;
        const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
        DrawIcon(dc, x, y, m_icon);
        EndPaint(m_window, &paint);
        return true;
    }

    void SetBusy(bool busy) {
        if (busy == m_busy) return;
        m_busy = busy;
        EnableWindow(m_updateButton.GetSafeHwnd(), !busy);
        EnableWindow(m_exitButton.GetSafeHwnd(), !busy);
        ShowWindow(GetDlgItem(m_window, control::kQuestion), busy ? SW_HIDE : SW_SHOW);
        ShowWindow(GetDlgItem(m_window, control::kProgress), busy ? SW_SHOW : SW_HIDE);
        ShowBusyBand(busy);
        if (!busy) {
            m_phase = platform::ProgressPhase::kDone;
            // The question label is drawn over the background again.
            RECT rect{};
            GetWindowRect(GetDlgItem(m_window, control::kQuestion), &rect);
            MapWindowPoints(nullptr, m_window, reinterpret_cast<POINT*>(&rect), 2);
            InvalidateRect(m_window, &rect, TRUE);
        }
    }

    // The band below the buttons with the phase and the warning: the dialog
    // grows downwards to show it, so nothing of the original layout moves.
    void ShowBusyBand(bool shown) {
        RECT extra{0, 0, 0, platform::kUpdateDialogBusyHeight - platform::kUpdateDialog.height};
        MapDialogRect(m_window, &extra);
        RECT window{};
        GetWindowRect(m_window, &window);
        const int height = window.bottom - window.top + (shown ? extra.bottom : -extra.bottom);
        SetWindowPos(m_window, nullptr, 0, 0, window.right - window.left, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        for (int id : {control::kProgressPhase, control::kKeepConnected}) {
            ShowWindow(GetDlgItem(m_window, id), shown ? SW_SHOW : SW_HIDE);
        }
        if (!shown) SetDlgItemTextW(m_window, control::kProgressPhase, L"");
    }

    void SetPhaseText(const WString& text) {
        if (GetControlText(control::kProgressPhase) != text) {
            SetControlText(control::kProgressPhase, text);
        }
    }

    void SetProgressPosition(std::uint64_t done, std::uint64_t total) {
        HWND bar = GetDlgItem(m_window, control::kProgress);
        const int position = total == 0
                                 ? kProgressSteps
                                 : static_cast<int>(std::min(done, total) * kProgressSteps / total);
        SendMessageW(bar, PBM_SETRANGE32, 0, kProgressSteps);
        SendMessageW(bar, PBM_SETPOS, position, 0);
    }

    const FrontEndLanguage& m_language;
    platform::IDialogLogic* m_logic = nullptr;
    BusyWindow* m_busyWindow = nullptr;
    HICON m_icon;
    HICON m_secondIcon;
    EditControl m_editCurrentVersion;
    EditControl m_editUpdateVersion;
    EditControl m_editPrinter;
    Button m_updateButton;
    Button m_exitButton;
    TransparentStatic m_labels[7];
    StaticControl m_banner;
    std::vector<HFONT> m_fonts;
    std::vector<HBITMAP> m_bitmaps;
    int m_waitCursor = 0;
    bool m_inCommand = false;
    bool m_busy = false;
    platform::ProgressPhase m_phase = platform::ProgressPhase::kDone;
    std::uint64_t m_waitTotal = 0;
    std::uint64_t m_waitDone = 0;
};

class Win32FrontEnd;

// Waits in short slices and keeps the dialog's messages flowing meanwhile,
// so it repaints, shows the wait's progress and ignores clicks (its buttons
// are disabled) instead of freezing. Before the dialog exists it waits
// plainly, unless the busy window is up and needs its messages too.
class PumpingClock : public platform::IClock {
public:
    PumpingClock(platform::IClock& base, Win32FrontEnd& owner) : m_base(base), m_owner(owner) {}
    void Sleep(std::uint32_t milliseconds) override;
    std::uint64_t NowMs() const override { return m_base.NowMs(); }

private:
    platform::IClock& m_base;
    Win32FrontEnd& m_owner;
};

class Win32FrontEnd : public IFrontEnd,
                      public platform::IMessageBoxes,
                      public platform::IDialogFramework,
                      public platform::IWaitObserver {
public:
    // A wait shorter than this is not worth a window.
    static constexpr std::uint64_t kQuietMs = 2000;

    platform::IMessageBoxes& MessageBoxes() override { return *this; }
    platform::IDialogFramework& Dialogs() override { return *this; }
    platform::IWaitObserver& WaitObserver() override { return *this; }
    void UseLanguage(const TranslationTable& texts, const WString& languageName) override {
        m_language.Use(texts, languageName);
    }

    platform::IClock& AdaptClock(platform::IClock& base) override {
        m_clock = std::make_unique<PumpingClock>(base, *this);
        return *m_clock;
    }

    // Boxes shown before the dialog exists have no owner; afterwards the
    // dialog owns them, so they stay in front of it.
    MbResult Show(const WString& text, const WString& caption, MbButtons buttons,
                  MbIcon icon) override {
        // The box speaks for the program now.
        m_busyWindow.Hide();
        return ShowBox(m_dialog ? m_dialog->Window() : nullptr, text, caption, buttons, icon);
    }

    int RunModal(platform::IDialogLogic& logic) override {
        UpdaterDialog dialog(m_language);
        m_dialog = &dialog;
        const int result = dialog.RunModal(logic, m_busyWindow);
        m_dialog = nullptr;
        return result;
    }

    // A silent printer before the dialog is up: the program has no window,
    // so the busy window says that it waits. Once the dialog is on screen
    // it speaks for the program itself (wait cursor, progress bar).
    void OnPrinterSilent(std::uint64_t elapsedMs) override {
        if (elapsedMs <= kQuietMs || m_busyWindow.GaveUp()) return;
        if (m_dialog && m_dialog->Window() && IsWindowVisible(m_dialog->Window())) return;
        m_busyWindow.Show();
        PumpMessages(nullptr);
    }

    // A read that gave up is followed by more of the same (a second query,
    // a prompt): the window stays until the printer answers or another
    // window takes over.
    void OnWaitEnded(bool answered) override {
        if (answered) {
            m_busyWindow.ForgetGivingUp();
            m_busyWindow.Hide();
        }
    }

    // Cancel in the busy window: the session ends the run as "Exit" does.
    bool UserGaveUp() const override { return m_busyWindow.GaveUp(); }

    UpdaterDialog* Dialog() { return m_dialog; }
    bool BusyWindowShown() const { return m_busyWindow.IsShown(); }

private:
    UpdaterDialog* m_dialog = nullptr;
    FrontEndLanguage m_language;
    BusyWindow m_busyWindow{m_language};
    std::unique_ptr<PumpingClock> m_clock;
};

void PumpingClock::Sleep(std::uint32_t milliseconds) {
    UpdaterDialog* dialog = m_owner.Dialog();
    if (dialog && !dialog->Window()) dialog = nullptr;
    if (!dialog && !m_owner.BusyWindowShown()) {
        m_base.Sleep(milliseconds);
        return;
    }
    HWND dialogWindow = dialog ? dialog->Window() : nullptr;
    std::uint32_t remaining = milliseconds;
    while (remaining > 0) {
        PumpMessages(dialogWindow);
        const std::uint32_t slice = std::min(remaining, kWaitSliceMs);
        m_base.Sleep(slice);
        remaining -= slice;
        if (dialog) dialog->OnWaitSlice(slice);
    }
    PumpMessages(dialogWindow);
}

}  // namespace
}  // namespace frontends::win32

namespace frontends {

std::unique_ptr<IFrontEnd> CreateGraphicalFrontEnd(int& /*argc*/, char** /*argv*/,
                                                   std::string* /*problem*/) {
    return std::make_unique<win32::Win32FrontEnd>();
}

}  // namespace frontends
