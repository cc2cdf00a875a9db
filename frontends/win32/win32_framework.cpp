/*
 * Ties Win32 handles and callbacks to C++ objects, for a modal dialog and for labels that paint no
 * background. Each callback has to find its object again: the dialog's pointer travels through the
 * creation parameter into DWLP_USER, the label's through the subclass data and a window property.
 * Both procedures clear m_window on WM_NCDESTROY, so a later call on the object does not touch a
 * dead handle. PumpMessages keeps a dialog responsive while its thread is busy elsewhere.
 */
#include "frontends/win32/win32_framework.h"

#include <commctrl.h>

namespace frontends::win32 {
namespace {

constexpr UINT_PTR kTransparentStaticSubclass = 0x7E55;
// Finds the label object of a window handle (the subclass data cannot be
// read back through every import library).
const wchar_t kLabelProperty[] = L"TessivonTransparentStatic";

}  // namespace

HINSTANCE Application::Instance() { return GetModuleHandleW(nullptr); }

void Application::InitCommonControls() {
    INITCOMMONCONTROLSEX init{};
    init.dwSize = sizeof(init);
    init.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&init);
}

TransparentStatic::~TransparentStatic() {
    if (m_window && IsWindow(m_window)) {
        RemovePropW(m_window, kLabelProperty);
        RemoveWindowSubclass(m_window, SubclassProc, kTransparentStaticSubclass);
    }
}

void TransparentStatic::SubclassDlgItem(HWND dialog, int controlId) {
    Attach(GetDlgItem(dialog, controlId));
    // A missing control leaves m_window null and the label unbound; later use then does nothing.
    if (m_window) {
        SetPropW(m_window, kLabelProperty, this);
        SetWindowSubclass(m_window, SubclassProc, kTransparentStaticSubclass,
                          reinterpret_cast<DWORD_PTR>(this));
    }
}

HBRUSH TransparentStatic::CtlColor(HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

TransparentStatic* TransparentStatic::FromHandle(HWND hwnd) {
    return hwnd ? static_cast<TransparentStatic*>(GetPropW(hwnd, kLabelProperty)) : nullptr;
}

LRESULT TransparentStatic::OnSetText(WPARAM wParam, LPARAM lParam) {
    // The default handling stores the new text first, so the repaint forced below already draws
    // that text.
    const LRESULT result = DefSubclassProc(m_window, WM_SETTEXT, wParam, lParam);
    HWND parent = GetParent(m_window);
    if (parent) {
        RECT rect{};
        GetWindowRect(m_window, &rect);
        // The RECT is passed as two POINTs, hence the count of 2: both corners go from screen to
        // parent coordinates.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
        InvalidateRect(parent, &rect, TRUE);
        UpdateWindow(parent);
    }
    return result;
}

LRESULT CALLBACK TransparentStatic::SubclassProc(HWND hwnd, UINT message, WPARAM wParam,
                                                 LPARAM lParam, UINT_PTR, DWORD_PTR refData) {
    auto* self = reinterpret_cast<TransparentStatic*>(refData);
    if (message == WM_SETTEXT) return self->OnSetText(wParam, lParam);
    if (message == WM_NCDESTROY) {
        RemovePropW(hwnd, kLabelProperty);
        RemoveWindowSubclass(hwnd, SubclassProc, kTransparentStaticSubclass);
        self->m_window = nullptr;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

INT_PTR Dialog::DoModal() {
    return DialogBoxParamW(Application::Instance(), MAKEINTRESOURCEW(m_templateId), nullptr,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

void Dialog::EndDialog(int result) {
    if (m_window) ::EndDialog(m_window, result);
}

INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Dialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<Dialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_window = hwnd;
    } else {
        self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, while DWLP_USER is still zero.
    if (!self) return FALSE;
    INT_PTR result = FALSE;
    const bool handled = self->OnMessage(message, wParam, lParam, result);
    // Cleared only after OnMessage, which may still use the handle for this last message.
    if (message == WM_NCDESTROY) self->m_window = nullptr;
    return handled ? result : FALSE;
}

void PumpMessages(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            // Going on would fetch the reposted WM_QUIT again, without end.
            return;
        }
        // IsWindow is asked for every message, since one dispatched earlier in this loop may have
        // destroyed the dialog.
        if (dialog && IsWindow(dialog) && IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace frontends::win32
