// The busy window: before the dialog is on screen the program has no window
// at all, and a printer that stays silent can keep it there for minutes. This
// small window, titled like the program, says that the updater waits for the
// printer; the front end shows it from 2 s into such a wait and hides it when
// the printer answers or another window of the program appears. Its Cancel
// gives up waiting: the session then ends the run as the dialog's "Exit"
// would.
#pragma once

#include <windows.h>

#include "frontends/front_end_language.h"

namespace frontends::win32 {

class BusyWindow {
public:
    // The window class (tests look for it).
    static constexpr const wchar_t* kClassName = L"TessivonBusyWindow";
    // The control id of its Cancel button.
    static constexpr int kCancelId = IDCANCEL;

    explicit BusyWindow(const FrontEndLanguage& language) : m_language(language) {}
    ~BusyWindow();
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

    // Shows the window (made on first need) and draws it at once: the
    // program may not look at its messages again for seconds.
    void Show();
    void Hide();
    bool IsShown() const;

    // Cancel was pressed during the wait under way.
    bool GaveUp() const { return m_gaveUp; }
    // The printer answered: a Cancel that came too late for this wait does
    // not end the next.
    void ForgetGivingUp() { m_gaveUp = false; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    const FrontEndLanguage& m_language;
    HWND m_window = nullptr;
    bool m_gaveUp = false;
};

}  // namespace frontends::win32
