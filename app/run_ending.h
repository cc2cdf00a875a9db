// How a command's run ended, told once: by the run itself (its last lines
// and, with --json, its one document), or by a stop from outside that came
// first.
#pragma once

#include <functional>
#include <utility>

#include "platform/stop_control.h"

// The telling is one uninterrupted step, and so is the stop's: a stop that
// comes while the run tells its end waits for it, and a stop that came
// first tells the end itself, so a script never reads two documents or
// none. The run's telling also settles the exit code it names: a stop after
// it ends the process with that code, not with the signal's.
//
// Used on the command's own thread; the action given to TellOnStop runs on
// the stop's thread, when nothing else runs in the program's steps. What it
// reads must be changed only inside uninterrupted steps. The telling holds
// the step across its writes to the terminal: a stop meanwhile waits for
// them, since it would otherwise write a second document.
class RunEnding {
public:
    explicit RunEnding(platform::IStopControl* stops) : m_stops(stops) {}
    RunEnding(const RunEnding&) = delete;
    RunEnding& operator=(const RunEnding&) = delete;

    // Until the run tells its end, a stop tells it through `onStop`, given
    // the code the process ends with. A later call replaces the earlier.
    void TellOnStop(std::function<void(int exitCode)> onStop) {
        if (m_stops == nullptr) return;
        platform::RunUninterrupted(m_stops, [&] {
            if (m_told) return;
            m_action = m_stops->InstallStopAction([this, onStop = std::move(onStop)] {
                if (m_told) return;
                m_told = true;
                onStop(m_stops->EndingCode().value_or(0));
            });
        });
    }

    // Tells the run's end through `tell`, which names `exitCode`, unless a
    // stop told it first (then this never returns: the process is ending).
    void Tell(int exitCode, const std::function<void()>& tell) {
        platform::RunUninterrupted(m_stops, [&] {
            if (m_told) return;
            m_told = true;
            m_action.Reset();
            tell();
            if (m_stops != nullptr) m_stops->SettleEndingCode(exitCode);
        });
    }

private:
    platform::IStopControl* m_stops;
    bool m_told = false;  // changed only in uninterrupted steps, or by the stop
    platform::StopActionScope m_action;
};
