#include "frontends/win32/win32_busy_window.h"

#include <string>

#include "localization/translation_table.h"

namespace frontends::win32 {

namespace {

constexpr wchar_t kCaption[] = L"Firmware Updater";
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 64;

bool RegisterBusyClass(HINSTANCE instance) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(instance, BusyWindow::kClassName, &existing)) return true;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_WAIT);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = BusyWindow::kClassName;
    return RegisterClassExW(&windowClass) != 0;
}

}  // namespace

BusyWindow::~BusyWindow() {
    if (m_window) DestroyWindow(m_window);
}

void BusyWindow::Show() {
    if (!m_window) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        if (!RegisterBusyClass(instance)) return;
        // A caption without a system menu: closing the window could not
        // end the wait.
        const DWORD style = WS_POPUP | WS_CAPTION;
        const DWORD exStyle = WS_EX_TOPMOST;
        RECT frame{0, 0, kClientWidth, kClientHeight};
        AdjustWindowRectEx(&frame, style, FALSE, exStyle);
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        m_window = CreateWindowExW(exStyle, kClassName, kCaption, style,
                                   work.left + (work.right - work.left - width) / 2,
                                   work.top + (work.bottom - work.top - height) / 2, width, height,
                                   nullptr, nullptr, instance, nullptr);
        if (!m_window) return;
        const platform::WString text =
            m_language.Translate(u"Waiting for the printer to answer...");
        const std::wstring wideText(text.begin(), text.end());
        HWND label = CreateWindowExW(
            0, L"STATIC", wideText.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, 0,
            0, kClientWidth, kClientHeight, m_window, nullptr, instance, nullptr);
        SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                     FALSE);
    }
    ShowWindow(m_window, SW_SHOWNORMAL);
    RedrawWindow(m_window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void BusyWindow::Hide() {
    if (m_window) ShowWindow(m_window, SW_HIDE);
}

bool BusyWindow::IsShown() const { return m_window && IsWindowVisible(m_window); }

}  // namespace frontends::win32
