// Wait observer: who learns that the program is waiting on a silent printer.
//
// One read from the printer makes up to 50 attempts, each waiting up to 5 s
// for a byte: a printer that does not answer keeps the program busy for
// minutes. The link reports every attempt that brought nothing, with the time
// the read has taken so far (on the platform clock), and the end of a read it
// reported on, so that a front end can show that the program waits rather
// than hangs. An observer never shortens, adds or cancels a wait itself; it
// may pass on that the user gave up waiting, and the update session then
// ends the run.
//
// Reports come on the program's one thread, between two attempts. A platform
// read blocks until its time-out, so with a real printer the first report of
// a silent read comes after about 5 s, however early the observer would like
// to speak.
//
// Front ends implement it (console: a line now and then; Qt and Win32: a
// small busy window until the dialog appears, Qt's with a Cancel button).
// Installing none is allowed: then nobody is told.
#pragma once

#include <cstdint>

namespace platform {

class IWaitObserver {
public:
    virtual ~IWaitObserver() = default;

    // An attempt of a read brought nothing; `elapsedMs` have passed since
    // the read began (slow-polling waits included).
    virtual void OnPrinterSilent(std::uint64_t elapsedMs) = 0;

    // A read that was reported silent has ended: with data from the printer
    // (`answered`) or without (it gave up, or the read failed).
    virtual void OnWaitEnded(bool answered) = 0;

    // Whether the user, shown that the program waits, asked to stop waiting.
    // Asked after each report of a silent attempt; the run then ends as the
    // dialog's "Exit" ends it. An observer that offers no way out keeps
    // this answer.
    virtual bool UserGaveUp() const { return false; }
};

}  // namespace platform
