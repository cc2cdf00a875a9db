// The busy window: before the dialog is on screen the program has no window
// at all, and a printer that stays silent can keep it there for minutes. This
// small window, titled like the program, says that the updater waits for the
// printer; the front end shows it from 2 s into such a wait and hides it when
// the printer answers or another window of the program appears.
#pragma once

#include <windows.h>

#include "frontends/front_end_language.h"

namespace frontends::win32 {

class BusyWindow {
public:
    // The window class (tests look for it).
    static constexpr const wchar_t* kClassName = L"TessivonBusyWindow";

    explicit BusyWindow(const FrontEndLanguage& language) : m_language(language) {}
    ~BusyWindow();
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

    // Shows the window (made on first need) and draws it at once: the
    // program may not look at its messages again for seconds.
    void Show();
    void Hide();
    bool IsShown() const;

private:
    const FrontEndLanguage& m_language;
    HWND m_window = nullptr;
};

}  // namespace frontends::win32
