// The link to one card printer: the printer directory's port, with the
// protocol's way of reading (a number of attempts, each bounded by the
// port's time-out) and of writing (pieces no larger than the OS takes).
#pragma once

#include <cstdint>
#include <memory>

#include "link/byte_link.h"
#include "platform/clock.h"
#include "platform/printer_directory.h"
#include "platform/system.h"
#include "platform/wait_observer.h"

class PrinterLink : public IByteLink {
public:
    // One port write never gets more than this.
    static constexpr int kWriteChunk = 50000;
    static constexpr int kReadAttempts = 50;
    static constexpr std::uint32_t kSlowPollingWaitMs = 100;

    // `waitObserver` may be null: nobody is told of a silent printer.
    PrinterLink(platform::IPrinterDirectory& printers, platform::IClock& clock,
                platform::ISystem& system, platform::IWaitObserver* waitObserver);
    ~PrinterLink() override;
    PrinterLink(const PrinterLink&) = delete;
    PrinterLink& operator=(const PrinterLink&) = delete;

    platform::IPrinterDirectory& Printers() { return m_printers; }

    // Opens the port of `printer`; an open port is closed first.
    platform::Status Open(const platform::AttachedPrinter& printer);
    bool IsOpen() const { return m_port != nullptr; }

    // From now on a read gives up once the printer has been silent for
    // `milliseconds` (checked after each empty attempt, so it ends at most
    // one port time-out later), instead of after all its attempts: for the
    // commands, which must not wait minutes on a printer that says nothing.
    void BoundSilence(std::uint64_t milliseconds) { m_silenceBoundMs = milliseconds; }
    // Whether the last read ended at that bound.
    bool StoppedAtSilenceBound() const { return m_stoppedAtBound; }

    void Close() override;
    tessivon::Result<std::size_t> Read(unsigned char* buffer, int capacity,
                                       bool slowPolling) override;
    tessivon::Status Write(const unsigned char* buffer, int length) override;
    void BeginQueuedWrites() override;
    tessivon::Status EndQueuedWrites() override;

private:
    // Said on standard output when there is no port to use; the error says
    // what the link was doing.
    tessivon::Error ReportNoPort(const char* doing);

    platform::IPrinterDirectory& m_printers;
    platform::IClock& m_clock;
    platform::ISystem& m_system;
    platform::IWaitObserver* m_waitObserver;
    std::unique_ptr<platform::IPrinterPort> m_port;
    std::uint64_t m_silenceBoundMs = 0;  // 0: every attempt is made
    bool m_stoppedAtBound = false;
};
