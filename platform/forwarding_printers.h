// A printer directory and port that pass every call on to the ones they
// wrap: the base of a decorator that changes one thing (ports that refuse
// writes after a stop, a recording of the wire, a test's held transfer) and
// must keep everything else as the directory beneath has it, including what
// the base interfaces give by default (the access settings, the fix for a
// refused open, queued writes).
//
// Threads and blocking: as the wrapped directory and port; the forwarding
// adds no state and no lock.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/printer_directory.h"

namespace platform {

class ForwardingPrinterPort : public IPrinterPort {
public:
    explicit ForwardingPrinterPort(std::unique_ptr<IPrinterPort> inner)
        : m_inner(std::move(inner)) {}

    Status Write(const void* buffer, std::uint32_t length, std::uint32_t& accepted) override {
        return m_inner->Write(buffer, length, accepted);
    }
    Status Read(void* buffer, std::uint32_t capacity, std::uint32_t& received) override {
        return m_inner->Read(buffer, capacity, received);
    }
    void BeginQueuedWrites() override { m_inner->BeginQueuedWrites(); }
    Status EndQueuedWrites() override { return m_inner->EndQueuedWrites(); }

protected:
    IPrinterPort& Inner() { return *m_inner; }

private:
    std::unique_ptr<IPrinterPort> m_inner;
};

class ForwardingPrinterDirectory : public IPrinterDirectory {
public:
    explicit ForwardingPrinterDirectory(IPrinterDirectory& inner) : m_inner(inner) {}

    std::vector<AccessSetting> AccessSettings() override { return m_inner.AccessSettings(); }
    const char16_t* OpenRightsFix() const override { return m_inner.OpenRightsFix(); }
    bool TellsVendorsApart() override { return m_inner.TellsVendorsApart(); }
    PrinterSurvey Survey() override { return m_inner.Survey(); }
    std::vector<ListedPrinter> ListAll() override { return m_inner.ListAll(); }
    std::unique_ptr<IPrinterPort> Open(const AttachedPrinter& printer, Status& status) override {
        std::unique_ptr<IPrinterPort> port = m_inner.Open(printer, status);
        if (!port) return port;
        return Wrap(std::move(port), printer);
    }

protected:
    // What a port the wrapped directory opened becomes: itself unless a
    // decorator says otherwise.
    virtual std::unique_ptr<IPrinterPort> Wrap(std::unique_ptr<IPrinterPort> port,
                                               const AttachedPrinter& printer) {
        (void)printer;
        return port;
    }
    IPrinterDirectory& Inner() { return m_inner; }

private:
    IPrinterDirectory& m_inner;
};

}  // namespace platform
