#include "frontends/win32/win32_framework.h"

#include <commctrl.h>

namespace frontends::win32 {
namespace {

constexpr UINT_PTR kTransparentStaticSubclass = 0x7E55;
// Finds the label object of a window handle (the subclass data cannot be
// read back through every import library).
const wchar_t kLabelProperty[] = L"TessivonTransparentStatic";

}  // namespace

HINSTANCE CWinApp::Instance() { return GetModuleHandleW(nullptr); }

void CWinApp::InitCommonControls() {
    INITCOMMONCONTROLSEX init{};
    init.dwSize = sizeof(init);
    init.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&init);
}

CTransparentStatic::~CTransparentStatic() {
    if (m_hWnd && IsWindow(m_hWnd)) {
        RemovePropW(m_hWnd, kLabelProperty);
        RemoveWindowSubclass(m_hWnd, SubclassProc, kTransparentStaticSubclass);
    }
}

void CTransparentStatic::SubclassDlgItem(HWND dialog, int controlId) {
    Attach(GetDlgItem(dialog, controlId));
    if (m_hWnd) {
        SetPropW(m_hWnd, kLabelProperty, this);
        SetWindowSubclass(m_hWnd, SubclassProc, kTransparentStaticSubclass,
                          reinterpret_cast<DWORD_PTR>(this));
    }
}

HBRUSH CTransparentStatic::CtlColor(HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

CTransparentStatic* CTransparentStatic::FromHandle(HWND hwnd) {
    return hwnd ? static_cast<CTransparentStatic*>(GetPropW(hwnd, kLabelProperty)) : nullptr;
}

LRESULT CTransparentStatic::OnSetText(WPARAM wParam, LPARAM lParam) {
    const LRESULT result = DefSubclassProc(m_hWnd, WM_SETTEXT, wParam, lParam);
    HWND parent = GetParent(m_hWnd);
    if (parent) {
        RECT rect{};
        GetWindowRect(m_hWnd, &rect);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
        InvalidateRect(parent, &rect, TRUE);
        UpdateWindow(parent);
    }
    return result;
}

LRESULT CALLBACK CTransparentStatic::SubclassProc(HWND hwnd, UINT message, WPARAM wParam,
                                                  LPARAM lParam, UINT_PTR, DWORD_PTR refData) {
    auto* self = reinterpret_cast<CTransparentStatic*>(refData);
    if (message == WM_SETTEXT) return self->OnSetText(wParam, lParam);
    if (message == WM_NCDESTROY) {
        RemovePropW(hwnd, kLabelProperty);
        RemoveWindowSubclass(hwnd, SubclassProc, kTransparentStaticSubclass);
        self->m_hWnd = nullptr;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

INT_PTR CDialog::DoModal() {
    return DialogBoxParamW(CWinApp::Instance(), MAKEINTRESOURCEW(m_nTemplateId), nullptr,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(int result) {
    if (m_hWnd) ::EndDialog(m_hWnd, result);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CDialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hWnd = hwnd;
    } else {
        self = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    if (!self) return FALSE;
    INT_PTR result = FALSE;
    const bool handled = self->OnMessage(message, wParam, lParam, result);
    if (message == WM_NCDESTROY) self->m_hWnd = nullptr;
    return handled ? result : FALSE;
}

void PumpMessages(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (dialog && IsWindow(dialog) && IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace frontends::win32
