/*
 * Shows a small topmost window during a wait for the printer and records when the user gives up.
 * Show creates the window on first use and afterwards only shows it again, since Hide keeps it.
 * WindowProc finds its object through the window's user data, so Cancel sets m_gaveUp on the right
 * one. When the window cannot be created, Show returns quietly and IsShown stays false.
 */
#include "frontends/win32/win32_busy_window.h"

#include <string>

#include "localization/translation_table.h"

namespace frontends::win32 {

namespace {

constexpr wchar_t kCaption[] = L"Firmware Updater";
// Pixels of the client area: the text fills the upper 56, and the button is centred in the 44
// below.
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 100;
constexpr int kTextHeight = 56;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 26;

void UseDialogFont(HWND control) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
}

std::wstring Wide(const platform::WString& text) { return std::wstring(text.begin(), text.end()); }

// A second RegisterClassExW of the same name would fail, so a class that is already there counts
// as success.
bool RegisterBusyClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(instance, BusyWindow::kClassName, &existing)) return true;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_WAIT);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = BusyWindow::kClassName;
    return RegisterClassExW(&windowClass) != 0;
}

}  // namespace

LRESULT CALLBACK BusyWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // WM_NCCREATE brings the object pointer that Show passed to CreateWindowExW; it is stored
        // here before a press of Cancel can need it.
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    } else if (message == WM_COMMAND && LOWORD(wParam) == kCancelId) {
        // The read under way ends at its next attempt, which for a silent
        // printer comes within the 5 s a read attempt may wait.
        auto* self = reinterpret_cast<BusyWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr) {
            self->m_gaveUp = true;
            self->Hide();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Windows lets only the thread that created a window destroy it, so the object must end on the
// thread that called Show.
BusyWindow::~BusyWindow() {
    if (m_window) DestroyWindow(m_window);
}

void BusyWindow::Show() {
    if (!m_window) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        if (!RegisterBusyClass(instance, WindowProc)) return;
        // A caption without a system menu: Cancel is the one way out, and
        // says what it does.
        const DWORD style = WS_POPUP | WS_CAPTION;
        const DWORD exStyle = WS_EX_TOPMOST;
        // The frame grows outwards from the wanted client area, so its left and top turn negative:
        // (-3, -26, 323, 103) would give a width of 326 and a height of 129.
        RECT frame{0, 0, kClientWidth, kClientHeight};
        AdjustWindowRectEx(&frame, style, FALSE, exStyle);
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        // The whole screen serves for centring if the work area cannot be read.
        RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        m_window = CreateWindowExW(exStyle, kClassName, kCaption, style,
                                   work.left + (work.right - work.left - width) / 2,
                                   work.top + (work.bottom - work.top - height) / 2, width, height,
                                   nullptr, nullptr, instance, this);
        if (!m_window) return;
        // The text first: it leads the window's children.
        const std::wstring text =
            Wide(m_language.Translate(u"Waiting for the printer to answer..."));
        UseDialogFont(CreateWindowExW(
            0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, 0, 0,
            kClientWidth, kTextHeight, m_window, nullptr, instance, nullptr));
        // The button lands at x = (320 - 88) / 2 = 116 and y = 56 + (100 - 56 - 26) / 2 = 65; its
        // id comes back in WM_COMMAND.
        const std::wstring cancel = Wide(m_language.Translate(u"Cancel"));
        UseDialogFont(CreateWindowExW(
            0, L"BUTTON", cancel.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
            (kClientWidth - kButtonWidth) / 2,
            kTextHeight + (kClientHeight - kTextHeight - kButtonHeight) / 2, kButtonWidth,
            kButtonHeight, m_window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCancelId)),
            instance, nullptr));
    }
    ShowWindow(m_window, SW_SHOWNORMAL);
    // Paints the window and its children before returning, so they are visible even if the caller
    // handles no messages while it waits.
    RedrawWindow(m_window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void BusyWindow::Hide() {
    if (m_window) ShowWindow(m_window, SW_HIDE);
}

bool BusyWindow::IsShown() const { return m_window && IsWindowVisible(m_window); }

}  // namespace frontends::win32
