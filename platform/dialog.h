// Dialog framework service: the program's one modal dialog, the update
// dialog (its layout and control ids: dialog_description.h).
//
// The dialog's logic (app's UpdateDialog) is written once against IDialogView; each
// front end (console, Qt, Win32, the scripted one of the tests) implements
// the view and runs the dialog modally through IDialogFramework. Everything
// runs on the caller's thread: the framework calls the logic, the logic calls
// the view, and the view may show nested modal boxes.
#pragma once

#include <cstdint>

#include "platform/message_box.h"
#include "platform/types.h"

namespace platform {

// Standard command ids of a dialog.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

enum class ProgressPhase {
    kSending,  // firmware bytes handed to the printer: done/total in bytes
    kWaiting,  // the wait after the upgrade command: total in ms, done 0
    kDone,     // the long-running part is over
};

class IDialogView {
public:
    virtual ~IDialogView() = default;

    // Text of a control of the template (a label, an edit, a button).
    virtual WString GetControlText(int controlId) = 0;
    virtual void SetControlText(int controlId, const WString& text) = 0;

    // Sets a font by face name and size in tenths of a point, default weight
    // and character set, and redraws the control at once.
    virtual void SetControlFont(int controlId, const WString& faceName, int tenthsOfPoint) = 0;

    // Loads a bitmap file as a device-independent bitmap at its own pixel size
    // and makes it the image of a picture control. False (the control keeps
    // its image) when the file is missing or not a bitmap.
    virtual bool SetPictureFromFile(int controlId, const WString& bitmapPath) = 0;

    // Sets the window's big and small icon from the application icon.
    virtual void SetWindowIcons() = 0;

    // A modal box owned by the dialog. Blocks until it is closed.
    virtual MbResult MessageBox(const WString& text, const WString& caption, MbButtons buttons,
                                MbIcon icon) = 0;

    // The wait cursor. Calls are counted: each begin is matched by an end.
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;

    // How far a long-running command is. A graphical front end keeps its
    // window responsive and its buttons disabled from the first report to
    // kDone. Changes nothing of what is sent.
    virtual void ShowProgress(ProgressPhase phase, std::uint64_t done, std::uint64_t total) = 0;

    // Ends the modal dialog; RunModal then returns `result`.
    virtual void EndDialog(int result) = 0;
};

// What the front end calls on the dialog's logic.
class IDialogLogic {
public:
    virtual ~IDialogLogic() = default;

    // Called once the controls exist, before the dialog is shown; `view`
    // stays valid until RunModal returns.
    virtual bool OnInitDialog(IDialogView& view) = 0;

    // A command: a button id (control::kUpdate, control::kExit) or kIdCancel
    // for the Escape key.
    virtual void OnCommand(int commandId) = 0;
};

class IDialogFramework {
public:
    virtual ~IDialogFramework() = default;

    // Creates the update dialog, runs OnInitDialog, shows it and
    // dispatches commands until the logic calls EndDialog. Returns that
    // result.
    virtual int RunModal(IDialogLogic& logic) = 0;
};

}  // namespace platform
