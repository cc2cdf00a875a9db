// A front end: the user-facing side of the platform (message boxes, the
// dialog framework and news of a silent printer). The console one is always built; a graphical one
// (Qt on Linux, Win32 on Windows) when the build has it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "localization/translation_table.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/printers_window.h"
#include "platform/wait_observer.h"

namespace frontends {

// A graphical front end may be built as a module the program opens at run
// time, so a module and the program can come from different builds. Raise
// this number with every change to IFrontEnd (its functions, their order, or
// the types they take and give): the program refuses a module built with
// another number instead of calling through a vtable it does not match.
inline constexpr int kFrontEndInterfaceVersion = 3;

class IFrontEnd {
public:
    virtual ~IFrontEnd() = default;
    virtual platform::IMessageBoxes& MessageBoxes() = 0;
    virtual platform::IDialogFramework& Dialogs() = 0;

    // The clock the program should wait on. A graphical front end returns a
    // clock that keeps its windows alive while waiting (and lets the waits
    // drive its progress display); the others return `base`.
    virtual platform::IClock& AdaptClock(platform::IClock& base) { return base; }

    // Who shows the user that the program waits on a silent printer: the
    // console prints a line now and then, a graphical front end shows a busy
    // window until its dialog appears.
    virtual platform::IWaitObserver& WaitObserver() = 0;

    // The user's language, once the update session knows it: the front
    // end's own texts speak it from then on. `texts` outlives the front
    // end's use of it.
    virtual void UseLanguage(const TranslationTable& texts, const WString& languageName) = 0;

    // The printers window, where this front end has one; null otherwise (the
    // console: its commands are `updates` and `update --all`).
    virtual platform::IPrintersWindowFramework* PrintersWindows() { return nullptr; }
};

// Text dialog on standard input and output; `files` tells whether a banner
// would load.
std::unique_ptr<IFrontEnd> CreateConsoleFrontEnd(std::FILE* input, std::FILE* output,
                                                 platform::IFileSystem& files);

// The build's graphical front end, or nullptr when this build has none, no
// display is available, or the front end cannot be used although a display
// is there; only in that last case is `problem` (when given) set, to one line
// saying why. `argc`/`argv` are the program's own (Qt reads them).
std::unique_ptr<IFrontEnd> CreateGraphicalFrontEnd(int& argc, char** argv,
                                                   std::string* problem = nullptr);

}  // namespace frontends
