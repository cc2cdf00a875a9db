/*
 * Carries the protocol's bytes to and from one printer through a port it owns. Open replaces the
 * port and Close drops it; without one, reads and writes fail at once. Writes are cut into chunks
 * and go on until everything is accepted, while a read repeats until data comes, the port fails,
 * the attempts run out or the silence bound is reached. Errors from the port gain a note of what
 * the link was doing.
 */
#include "link/printer_link.h"

#include <algorithm>
#include <string>

using tessivon::Error;
using tessivon::ErrorKind;
using tessivon::Status;

namespace {
constexpr char kNoPortMessage[] = "Error: File handle invalid!\n";
constexpr char kWriting[] = "writing to the printer";
constexpr char kReading[] = "reading from the printer";
}  // namespace

PrinterLink::PrinterLink(platform::IPrinterDirectory& printers, platform::IClock& clock,
                         platform::ISystem& system, platform::IWaitObserver* waitObserver)
    : m_printers(printers), m_clock(clock), m_system(system), m_waitObserver(waitObserver) {}

PrinterLink::~PrinterLink() { Close(); }

Status PrinterLink::Open(const platform::AttachedPrinter& printer) {
    Close();
    Status status;
    m_port = m_printers.Open(printer, status);
    // A directory that gives no port but also no error must not pass for success, so an error is
    // made up here.
    if (!m_port && status.Ok()) status = tessivon::Error(tessivon::ErrorKind::kFailed, "no port");
    if (!m_port) status.AddContext("opening the printer's pipes");
    return status;
}

void PrinterLink::Close() { m_port.reset(); }

Error PrinterLink::ReportNoPort(const char* doing) {
    m_system.PrintToStdout(kNoPortMessage);
    return Error(ErrorKind::kFailed, std::string(doing) + ": no port is open");
}

Status PrinterLink::Write(const unsigned char* buffer, int length) {
    if (!m_port) return ReportNoPort(kWriting);
    // Nothing to send is no success: and a zero-length write would reach the
    // printer as an empty packet.
    if (length <= 0) return Error(ErrorKind::kFailed, std::string(kWriting) + ": nothing to write");

    int remaining = length;
    const unsigned char* position = buffer;
    while (remaining > 0) {
        // 120000 bytes go out as 50000, 50000 and 20000. If the port takes only 30000 of the first
        // chunk, the next one starts at byte 30000 with 90000 left.
        const std::uint32_t chunk = static_cast<std::uint32_t>(std::min(remaining, kWriteChunk));
        std::uint32_t accepted = 0;
        Status written = m_port->Write(position, chunk, accepted);
        // A count above the chunk would make `remaining` too small and move `position` past what
        // was sent.
        accepted = std::min(accepted, chunk);
        remaining -= static_cast<int>(accepted);
        position += accepted;
        if (!written.Ok()) return written.AddContext(kWriting);
        // A port that reports success but takes nothing would otherwise keep this loop running
        // forever.
        if (accepted == 0 && remaining > 0) {
            return Error(ErrorKind::kFailed, std::string(kWriting) + ": the printer took no data");
        }
    }
    return Status();
}

void PrinterLink::BeginQueuedWrites() {
    if (m_port) m_port->BeginQueuedWrites();
}

Status PrinterLink::EndQueuedWrites() {
    // BeginQueuedWrites does nothing without a port, so the missing port has to show here, or the
    // run would seem to have been sent.
    if (!m_port) return Error(ErrorKind::kFailed, std::string(kWriting) + ": no port is open");
    Status ended = m_port->EndQueuedWrites();
    return ended.AddContext(kWriting);
}

tessivon::Result<std::size_t> PrinterLink::Read(unsigned char* buffer, int capacity,
                                                bool slowPolling) {
    if (!m_port) return ReportNoPort(kReading);
    if (capacity <= 0) return Error(ErrorKind::kFailed, std::string(kReading) + ": no room");
    // A silent printer holds the program for minutes: whoever watches is
    // told after each empty attempt, so the user sees a wait, not a hang.
    // The attempts and their waits stay exactly as they are.
    const std::uint64_t startMs = m_clock.NowMs();
    m_stoppedAtBound = false;
    bool reportedSilence = false;
    // `reportedSilence` is set only where an observer exists, so no null check is needed. Every
    // exit from the loop calls this, which gives the observer one end for each wait it was told
    // of, and none when data came at the first attempt.
    const auto endWait = [&](bool answered) {
        if (reportedSilence) m_waitObserver->OnWaitEnded(answered);
    };
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (slowPolling) m_clock.Sleep(kSlowPollingWaitMs);
        std::uint32_t received = 0;
        Status status = m_port->Read(buffer, static_cast<std::uint32_t>(capacity), received);
        if (!status.Ok() && !status.Is(ErrorKind::kTimedOut)) {
            endWait(false);
            return status.AddContext(kReading).GetError();
        }
        // Success with zero bytes counts as silence, the same as a time-out.
        if (status.Ok() && received > 0) {
            endWait(true);
            return std::size_t{
                std::min<std::uint32_t>(received, static_cast<std::uint32_t>(capacity))};
        }
        if (m_waitObserver) {
            m_waitObserver->OnPrinterSilent(m_clock.NowMs() - startMs);
            reportedSilence = true;
        }
        // With a bound of 12000 ms and attempts that take 5000 ms each, the checks at 5000 and
        // 10000 let the read go on and the one at 15000 ends it.
        if (m_silenceBoundMs > 0 && m_clock.NowMs() - startMs >= m_silenceBoundMs) {
            m_stoppedAtBound = true;
            endWait(false);
            return Error(ErrorKind::kTimedOut, std::string(kReading) + ": nothing came within " +
                                                   std::to_string(m_silenceBoundMs / 1000) + " s");
        }
    }
    endWait(false);
    // The error kind is the same as at the bound; StoppedAtSilenceBound tells the two apart.
    return Error(ErrorKind::kTimedOut, std::string(kReading) + ": nothing came");
}
