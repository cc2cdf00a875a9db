// Message-box service: modal boxes that have no owner window (the ones shown
// before the dialog exists). The dialog's own boxes go through its view.
//
// Threads: the user-interface thread only; Show blocks it until the user
// answers. No lock may be held while a box is open.
#pragma once

#include "platform/types.h"

namespace platform {

enum class MbButtons { kOk, kRetryCancel };
enum class MbIcon { kNone, kExclamation };

// The button that closed the box (values as Windows numbers them).
enum class MbResult { kOk = 1, kCancel = 2, kRetry = 4 };

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;

    // Shows a modal box and blocks until the user closes it. A box with only
    // an OK button always answers kOk; closing a Retry/Cancel box any other
    // way answers kCancel.
    virtual MbResult Show(const WString& text, const WString& caption, MbButtons buttons,
                          MbIcon icon) = 0;
};

}  // namespace platform
