#include "link/printer_link.h"

#include <algorithm>

using tessivon::Status;

namespace {
constexpr char kNoPortMessage[] = "Error: File handle invalid!\n";
}  // namespace

PrinterLink::PrinterLink(platform::IPrinterDirectory& printers, platform::IClock& clock,
                         platform::ISystem& system, platform::IWaitObserver* waitObserver)
    : m_printers(printers), m_clock(clock), m_system(system), m_waitObserver(waitObserver) {}

PrinterLink::~PrinterLink() { Close(); }

Status PrinterLink::Open(const platform::AttachedPrinter& printer) {
    Close();
    Status status;
    m_port = m_printers.Open(printer, status);
    if (!m_port && status.Ok()) status = tessivon::Error(tessivon::ErrorKind::kFailed, "no port");
    if (!m_port) status.AddContext("opening the printer's pipes");
    return status;
}

void PrinterLink::Close() { m_port.reset(); }

void PrinterLink::ReportNoPort() { m_system.PrintToStdout(kNoPortMessage); }

int PrinterLink::Write(const unsigned char* buffer, int length) {
    if (!m_port) {
        ReportNoPort();
        return 0;
    }
    // Nothing to send is no success: and a zero-length write would reach the
    // printer as an empty packet.
    if (length <= 0) return 0;

    int remaining = length;
    const unsigned char* position = buffer;
    while (remaining > 0) {
        const std::uint32_t chunk = static_cast<std::uint32_t>(std::min(remaining, kWriteChunk));
        std::uint32_t accepted = 0;
        const bool ok = m_port->Write(position, chunk, accepted).Ok();
        accepted = std::min(accepted, chunk);
        remaining -= static_cast<int>(accepted);
        position += accepted;
        if (!ok || (accepted == 0 && remaining > 0)) return 0;
    }
    return length;
}

void PrinterLink::BeginQueuedWrites() {
    if (m_port) m_port->BeginQueuedWrites();
}

bool PrinterLink::EndQueuedWrites() { return m_port && m_port->EndQueuedWrites().Ok(); }

int PrinterLink::Read(unsigned char* buffer, int capacity, bool slowPolling) {
    if (!m_port) {
        ReportNoPort();
        return 0;
    }
    if (capacity <= 0) return 0;
    // A silent printer holds the program for minutes: whoever watches is
    // told after each empty attempt, so the user sees a wait, not a hang.
    // The attempts and their waits stay exactly as they are.
    const std::uint64_t startMs = m_clock.NowMs();
    bool reportedSilence = false;
    const auto endWait = [&](bool answered) {
        if (reportedSilence) m_waitObserver->OnWaitEnded(answered);
    };
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (slowPolling) m_clock.Sleep(kSlowPollingWaitMs);
        std::uint32_t received = 0;
        const Status status = m_port->Read(buffer, static_cast<std::uint32_t>(capacity), received);
        if (!status.Ok() && !status.Is(tessivon::ErrorKind::kTimedOut)) {
            endWait(false);
            return 0;
        }
        if (status.Ok() && received > 0) {
            endWait(true);
            return static_cast<int>(std::min<std::uint32_t>(received, capacity));
        }
        if (m_waitObserver) {
            m_waitObserver->OnPrinterSilent(m_clock.NowMs() - startMs);
            reportedSilence = true;
        }
    }
    endWait(false);
    return 0;
}
