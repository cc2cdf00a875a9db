// The pass-through base of the printer decorators: every call, the ones the
// interfaces answer by default included, reaches the wrapped directory and
// port and comes back as they answered it. A decorator that forgets one
// would give the updater the interface's default instead (no udev rule to
// check, the simulator's fix for a refused open, queued writes not ended).
#include "platform/forwarding_printers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ErrorKind;

// Answers every call in a way no default does, and notes the port's calls.
class Marked : public platform::IPrinterDirectory {
public:
    std::vector<std::string> calls;

    std::vector<platform::AccessSetting> AccessSettings() override {
        return {platform::AccessSetting{"udev-rule", false, "missing", "install it"}};
    }
    const char16_t* OpenRightsFix() const override { return u"the wrapped fix"; }
    bool TellsVendorsApart() override { return false; }
    platform::PrinterSurvey Survey() override {
        platform::PrinterSurvey survey;
        survey.unavailableReason = ErrorKind::kDenied;
        return survey;
    }
    std::vector<platform::ListedPrinter> ListAll() override {
        platform::ListedPrinter listed;
        listed.printer.serial = u"SER1";
        return {listed};
    }
    std::unique_ptr<platform::IPrinterPort> Open(const platform::AttachedPrinter& printer,
                                                 platform::Status& status) override {
        if (printer.serial == u"busy") {
            status = platform::Error(ErrorKind::kBusy, "held by another program");
            return nullptr;
        }
        status = platform::Status();
        return std::make_unique<Port>(calls);
    }

private:
    class Port : public platform::IPrinterPort {
    public:
        explicit Port(std::vector<std::string>& calls) : m_calls(calls) {}
        platform::Status Write(const void*, std::uint32_t length,
                               std::uint32_t& accepted) override {
            m_calls.push_back("write");
            accepted = length / 2;
            return platform::Status();
        }
        platform::Status Read(void*, std::uint32_t, std::uint32_t& received) override {
            m_calls.push_back("read");
            received = 0;
            return platform::Error(ErrorKind::kTimedOut, "nothing came");
        }
        void BeginQueuedWrites() override { m_calls.push_back("begin"); }
        platform::Status EndQueuedWrites() override {
            m_calls.push_back("end");
            return platform::Error(ErrorKind::kGone, "a queued write failed");
        }

    private:
        std::vector<std::string>& m_calls;
    };
};

// Changes nothing but counts the ports it wrapped.
class Counting : public platform::ForwardingPrinterDirectory {
public:
    using ForwardingPrinterDirectory::ForwardingPrinterDirectory;
    int wrapped = 0;

protected:
    std::unique_ptr<platform::IPrinterPort> Wrap(std::unique_ptr<platform::IPrinterPort> port,
                                                 const platform::AttachedPrinter&) override {
        ++wrapped;
        return std::make_unique<platform::ForwardingPrinterPort>(std::move(port));
    }
};

TEST(ForwardingPrinters, EveryCallReachesTheWrappedDirectoryAndPort) {
    Marked inner;
    Counting outer(inner);

    const std::vector<platform::AccessSetting> settings = outer.AccessSettings();
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].id, "udev-rule");
    EXPECT_EQ(std::u16string(outer.OpenRightsFix()), u"the wrapped fix");
    EXPECT_FALSE(outer.TellsVendorsApart());
    EXPECT_EQ(outer.Survey().unavailableReason, ErrorKind::kDenied);
    ASSERT_EQ(outer.ListAll().size(), 1u);

    platform::AttachedPrinter busy;
    busy.serial = u"busy";
    platform::Status status;
    EXPECT_EQ(outer.Open(busy, status), nullptr);
    EXPECT_TRUE(status.Is(ErrorKind::kBusy));
    EXPECT_EQ(outer.wrapped, 0) << "a refused open has no port to wrap";

    std::unique_ptr<platform::IPrinterPort> port = outer.Open(platform::AttachedPrinter{}, status);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(outer.wrapped, 1);
    const char bytes[8] = {};
    std::uint32_t moved = 0;
    EXPECT_TRUE(port->Write(bytes, sizeof bytes, moved).Ok());
    EXPECT_EQ(moved, 4u) << "a part accepted is passed on as a part";
    char buffer[8];
    EXPECT_TRUE(port->Read(buffer, sizeof buffer, moved).Is(ErrorKind::kTimedOut));
    port->BeginQueuedWrites();
    EXPECT_TRUE(port->EndQueuedWrites().Is(ErrorKind::kGone));
    EXPECT_EQ(inner.calls, (std::vector<std::string>{"write", "read", "begin", "end"}));
}

}  // namespace
