// --simulate=RECORDING: a printer directory whose one printer answers as a
// recorded one did, request by request in order. A request that differs
// from the recording (another byte, another length, a read where the
// printer was written to) stops the replay: that call and every later one
// fail with the difference, which names the first differing byte with both
// sides as hex. Time passes on a virtual clock as it passed in the
// recording (a read that waited 5 s for nothing takes 5 s of it), so the
// program's own measures of silence see what they saw then.
//
// Thread safety: every call may come from any thread; a lock guards the
// replay's place in the recording, and nothing blocks while it is held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/printer_directory.h"
#include "platform/recording/recorded_exchange.h"
#include "platform/sim/sim_clock.h"

class Sha256;

namespace platform::recording {

class ReplayPrinterDirectory : public IPrinterDirectory {
public:
    ReplayPrinterDirectory(Exchange exchange, sim::VirtualClock& clock);
    ~ReplayPrinterDirectory() override;

    bool TellsVendorsApart() override { return true; }
    PrinterSurvey Survey() override;
    std::vector<ListedPrinter> ListAll() override;
    std::unique_ptr<IPrinterPort> Open(const AttachedPrinter& printer, Status& status) override;
    // The recorded printer neither comes nor goes, and a look nobody
    // recorded would leave the recording: a watch that never calls.
    std::unique_ptr<IPrinterWatch> Watch(std::function<void()>) override {
        return std::make_unique<IPrinterWatch>();
    }

    // How the replay left the recording; empty while it follows it.
    std::string Difference() const;
    // The recording's steps the replay has not reached.
    std::size_t StepsLeft() const;
    // Every byte the recorded printer took from the program, in order.
    std::vector<std::uint8_t> Written() const;

    // For the port, under no lock of the caller's.
    Status Write(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t& accepted);
    Status Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& received);
    void BeginQueuedWrites();
    Status EndQueuedWrites();
    void Close();

private:
    AttachedPrinter Printer() const;
    // Where the printer stands for a survey: open-able or why not. Under m_lock.
    Status Presence(bool consumeSurvey);
    // Ends the replay with `difference`; the error every call returns from now on.
    Status Stop(const std::string& difference);  // under m_lock
    const Step* Next() const;                    // under m_lock
    void Pass(std::uint64_t durationUs);         // under m_lock

    sim::VirtualClock& m_clock;
    mutable std::mutex m_lock;  // everything below
    Exchange m_exchange;
    std::size_t m_next = 0;
    std::size_t m_readOffset = 0;  // within the current read step's bytes
    std::size_t m_writes = 0;
    std::size_t m_reads = 0;
    std::string m_difference;
    bool m_queuing = false;
    std::uint64_t m_queuedBytes = 0;
    std::unique_ptr<Sha256> m_digest;
    std::vector<std::uint8_t> m_written;
};

// The machine of --simulate=RECORDING: a virtual clock and the recorded
// printer.
struct ReplayMachine {
    explicit ReplayMachine(Exchange exchange) : printers(std::move(exchange), clock) {}
    sim::VirtualClock clock;
    ReplayPrinterDirectory printers;
};

}  // namespace platform::recording
