// A thin dialog framework over the Win32 API: just what the updater's one
// dialog needs (the application instance, a modal dialog from a template,
// and wrappers for the static, edit and button controls it binds).
#pragma once

#include <windows.h>

namespace frontends::win32 {

// The running module and the one-time set-up of the common controls.
class Application {
public:
    static HINSTANCE Instance();
    // Registers the progress bar class; safe to call more than once.
    static void InitCommonControls();
};

// A window the framework does not own: a handle and a few helpers.
class Window {
public:
    virtual ~Window() = default;
    HWND GetSafeHwnd() const { return m_window; }
    void Attach(HWND hwnd) { m_window = hwnd; }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_window); }

protected:
    HWND m_window = nullptr;
};

class StaticControl : public Window {};
class EditControl : public Window {};
class Button : public Window {};

// A label without a background of its own: its text is drawn over whatever
// the parent shows behind it. Because it paints no background, a new text
// would be drawn over the old one; so on set-text it has the parent repaint
// the area behind it first.
class TransparentStatic : public StaticControl {
public:
    ~TransparentStatic() override;

    // Binds the label and starts handling its set-text message.
    void SubclassDlgItem(HWND dialog, int controlId);

    // The parent's control-colour message, offered to the label first:
    // transparent text cells and the hollow brush, so no background is
    // painted. The text colour is left to the parent.
    HBRUSH CtlColor(HDC dc);

    // The label object bound to `hwnd`, or nullptr.
    static TransparentStatic* FromHandle(HWND hwnd);

private:
    LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR refData);
};

// A modal dialog from a template resource. Subclasses handle messages in
// OnMessage; the framework handles nothing on its own except ending.
class Dialog : public Window {
public:
    explicit Dialog(int templateId) : m_templateId(templateId) {}

    // Runs the dialog modally with no owner; returns EndDialog's result, or
    // -1 when the dialog could not be created.
    INT_PTR DoModal();
    void EndDialog(int result);

protected:
    // Return true when the message was handled; `result` is then the dialog
    // procedure's answer.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) = 0;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    int m_templateId;
};

// Dispatches the waiting messages of the thread, the dialog's keyboard
// messages through the dialog manager. A WM_QUIT is put back for the
// message loop that owns it.
void PumpMessages(HWND dialog);

}  // namespace frontends::win32
