#include "app/printer_watch.h"

#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// What tells one printer from another in the list: a printer plugged into
// another port, or another printer in the same one, is a change.
std::vector<std::u16string> Seen(platform::IPrinterDirectory& printers) {
    std::vector<std::u16string> seen;
    for (const platform::ListedPrinter& listed : printers.ListAll()) {
        seen.push_back(listed.printer.locator + u'\n' + listed.printer.serial);
    }
    return seen;
}

// Looks at the list now and then on a thread of its own and says when it
// differs from the last look.
class PollingWatch : public platform::IPrinterWatch {
public:
    PollingWatch(platform::IPrinterDirectory& printers, platform::IClock& clock,
                 std::function<void()> changed)
        : m_printers(printers), m_clock(clock), m_changed(std::move(changed)) {
        m_thread = std::thread([this] { Poll(); });
    }
    ~PollingWatch() override {
        m_ending = true;
        m_thread.join();
    }

private:
    void Poll() {
        std::vector<std::u16string> before = Seen(m_printers);
        while (!m_ending) {
            for (std::uint32_t waited = 0; waited < kPrinterPollMs && !m_ending;
                 waited += kPrinterPollStepMs) {
                m_clock.Sleep(kPrinterPollStepMs);
            }
            if (m_ending) return;
            std::vector<std::u16string> now = Seen(m_printers);
            if (now == before) continue;
            before = std::move(now);
            m_changed();
        }
    }

    platform::IPrinterDirectory& m_printers;
    platform::IClock& m_clock;
    const std::function<void()> m_changed;
    std::atomic<bool> m_ending{false};
    std::thread m_thread;  // last: started once the above stand
};

}  // namespace

std::unique_ptr<platform::IPrinterWatch> WatchPrinters(const platform::Services& services,
                                                       std::function<void()> changed) {
    std::unique_ptr<platform::IPrinterWatch> told = services.printers->Watch(changed);
    if (told) return told;
    try {
        return std::make_unique<PollingWatch>(*services.printers, *services.clock,
                                              std::move(changed));
    } catch (const std::system_error&) {
        // No thread for the poll: the user's Refresh is left.
        return nullptr;
    }
}
