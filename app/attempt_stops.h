// The stops of several update attempts that run at once, one printer each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/stop_control.h"

// The stops of attempts that run at once. An attempt replaces its own stop
// action as it goes (the one before "UPG" by the one after), so each attempt
// installs it on a control of its own; whoever runs them (`update --all`,
// the printers window) installs one action on the program's control, which
// runs every attempt's. The uninterrupted
// steps are the program's, and one at a time within the run even where
// nothing stops the program (tests): the history's appends and the run's
// table are changed only in them.
class AttemptStops {
public:
    AttemptStops(platform::IStopControl* program, std::size_t printers) : m_program(program) {
        for (std::size_t i = 0; i < printers; ++i) m_slots.push_back(std::make_unique<Slot>(*this));
    }

    platform::IStopControl& For(std::size_t printer) { return *m_slots[printer]; }

    void RunUninterrupted(const std::function<void()>& step) {
        platform::RunUninterrupted(m_program, [this, &step] {
            const std::lock_guard<std::recursive_mutex> lock(m_steps);
            step();
        });
    }

    std::optional<int> EndingCode() const {
        return m_program != nullptr ? m_program->EndingCode() : std::nullopt;
    }

    // On the stop's thread: every attempt's installed action, in the
    // printers' order. An attempt that removes its action meanwhile waits.
    void RunActions() {
        std::vector<std::function<void()>> actions;
        {
            const std::lock_guard<std::mutex> lock(m_actionsMutex);
            m_running = true;
            for (const std::unique_ptr<Slot>& slot : m_slots) actions.push_back(slot->action);
        }
        struct Done {
            AttemptStops& stops;
            ~Done() {
                const std::lock_guard<std::mutex> lock(stops.m_actionsMutex);
                stops.m_running = false;
                stops.m_actionDone.notify_all();
            }
        } done{*this};
        for (const std::function<void()>& action : actions) {
            if (action) action();
        }
    }

    // On a printer's own thread, when its attempt broke off with an
    // exception: what the attempt left installed (once "UPG" went out, the
    // record of the upgrade) runs as a stop would run it.
    void RunActionOf(std::size_t printer) {
        std::function<void()> action;
        {
            const std::lock_guard<std::mutex> lock(m_actionsMutex);
            action = m_slots[printer]->action;
        }
        if (action) RunUninterrupted(action);
    }

private:
    class Slot : public platform::IStopControl {
    public:
        explicit Slot(AttemptStops& owner) : m_owner(owner) {}
        void RunUninterrupted(const std::function<void()>& step) override {
            m_owner.RunUninterrupted(step);
        }
        platform::StopActionScope InstallStopAction(std::function<void()> installed) override {
            const std::lock_guard<std::mutex> lock(m_owner.m_actionsMutex);
            action = std::move(installed);
            id = ++m_owner.m_lastId;
            return platform::StopActionScope(*this, id);
        }
        std::optional<int> EndingCode() const override { return m_owner.EndingCode(); }

        std::function<void()> action;  // under the owner's m_actionsMutex
        std::uint64_t id = 0;

    protected:
        void RemoveStopAction(std::uint64_t removed) override {
            std::unique_lock<std::mutex> lock(m_owner.m_actionsMutex);
            m_owner.m_actionDone.wait(lock, [this] { return !m_owner.m_running; });
            if (id != removed) return;
            action = nullptr;
            id = 0;
        }

    private:
        AttemptStops& m_owner;
    };

    platform::IStopControl* m_program;
    std::recursive_mutex m_steps;
    std::mutex m_actionsMutex;
    std::condition_variable m_actionDone;
    bool m_running = false;
    std::uint64_t m_lastId = 0;  // ids are never reused
    std::vector<std::unique_ptr<Slot>> m_slots;
};
