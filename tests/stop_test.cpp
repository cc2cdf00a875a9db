// A stop from outside (a signal, Ctrl+C) at a chosen moment of an update on
// the simulated printer. The stop runs on a thread of its own, as it does in
// the program; the program's thread, once it reaches a step after the stop
// has begun, is parked (here: its run ends with kParked).
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "app/update_dialog.h"
#include "platform/portable/stop_coordinator.h"
#include "tests/support/program_fixture.h"
#include "update/history.h"

namespace {

using namespace testing_support;

constexpr int kParked = -7;
constexpr int kStopCode = 128 + 15;
const std::string kName = "CardPrinter";

struct ProcessEnded {};

struct StopCase {
    const char* name;
    std::uint32_t stopAtMs;  // the wait the stop comes in
    bool upgraded;
    std::optional<std::string> result;
};

class StopTest : public ProgramTest, public ::testing::WithParamInterface<StopCase> {
protected:
    // Stops the program from another thread when it begins the wait of
    // `stopAtMs`.
    struct StopAtWait : platform::IClock {
        platform::IClock& inner;
        platform::portable::StopCoordinator& stops;
        std::uint32_t stopAtMs;
        bool stopped = false;
        StopAtWait(platform::IClock& clock, platform::portable::StopCoordinator& coordinator,
                   std::uint32_t ms)
            : inner(clock), stops(coordinator), stopAtMs(ms) {}
        void Sleep(std::uint32_t ms) override {
            if (ms == stopAtMs && !stopped) {
                stopped = true;
                std::thread([this] {
                    try {
                        stops.Stop(kStopCode);
                    } catch (const ProcessEnded&) {
                    }
                }).join();
            }
            inner.Sleep(ms);
        }
        std::uint64_t NowMs() const override { return inner.NowMs(); }
    };

    platform::portable::StopCoordinator::Ending Recording() {
        platform::portable::StopCoordinator::Ending ending;
        ending.releaseDevices = [this] {
            released = true;
            resultWhenReleased = ResultFile();
        };
        ending.endProcess = [this](int exitCode) {
            endedWith = exitCode;
            throw ProcessEnded{};
        };
        ending.parkThread = [this] { system.EndProgram(kParked); };
        return ending;
    }

    bool released = false;
    std::optional<std::string> resultWhenReleased;
    int endedWith = 0;
};

TEST_P(StopTest, UpgradeIsRecordedOnlyWhenItWasSentBeforeTheStop) {
    const StopCase& c = GetParam();
    platform::sim::SimPrinter& printer = AddPrinter(kName, "SIM0001");
    WriteHandOffFor(kName);
    WriteUpdateFile("E2.10\r\nfw.bin\r\n");
    WriteFirmware("fw.bin", std::string(3000, '\x5A'));
    platform::portable::StopCoordinator stops(Recording());
    StopAtWait stopping(clock, stops, c.stopAtMs);
    services.clock = &stopping;
    services.stopControl = &stops;
    dialogs.QueueCommand(platform::control::kUpdate);

    EXPECT_EQ(RunProgram(), kParked) << "the program must not go on after a stop";

    EXPECT_TRUE(stopping.stopped);
    EXPECT_TRUE(released);
    EXPECT_EQ(resultWhenReleased, std::nullopt) << "the printer is given back first";
    EXPECT_EQ(endedWith, kStopCode);
    EXPECT_EQ(printer.UpgradeOrdered(), c.upgraded);
    EXPECT_EQ(ResultFile(), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopTest,
    ::testing::Values(StopCase{"WhileTheVersionIsRead", 100, false, std::nullopt},
                      StopCase{"BeforeTheChecksumAnswer", 500, false, std::nullopt},
                      StopCase{"InTheWaitAfterUpgrade", 20000, true, kName + "~updated"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// The printer goes away under "UPG": the dialog asks whether to reconnect,
// and a stop comes while the question is open. The attempt ended before the
// question, so its history line is there; the program ends as the stop says
// and records no result.
TEST_F(StopTest, StopDuringTheReconnectPromptAfterAFailedUpgradeKeepsTheHistoryLine) {
    platform::sim::SimPrinter& printer = AddPrinter(kName, "SIM0001");
    WriteHandOffFor(kName);
    WriteUpdateFile("E2.10\r\nfw.bin\r\n");
    WriteFirmware("fw.bin", std::string(3000, '\x5A'));
    platform::portable::StopCoordinator stops(Recording());
    services.stopControl = &stops;
    // Gone once it confirmed the checksum: "UPG" cannot be written, nor
    // the link reopened.
    struct UnplugAfterChecksum : platform::IClock {
        platform::IClock& inner;
        platform::sim::SimPrinter& printer;
        UnplugAfterChecksum(platform::IClock& clock, platform::sim::SimPrinter& p)
            : inner(clock), printer(p) {}
        void Sleep(std::uint32_t ms) override {
            if (ms == 500) {
                printer.Printer().fault = platform::sim::PrinterFault::kUpgFails;
                printer.Config().openFails = true;
            }
            inner.Sleep(ms);
        }
        std::uint64_t NowMs() const override { return inner.NowMs(); }
    } unplug(clock, printer);
    services.clock = &unplug;
    // The stop comes while the Retry/Cancel question is open.
    struct StopAtQuestion : platform::IMessageBoxes {
        platform::IMessageBoxes& inner;
        platform::portable::StopCoordinator& stops;
        bool asked = false;
        StopAtQuestion(platform::IMessageBoxes& boxes, platform::portable::StopCoordinator& s)
            : inner(boxes), stops(s) {}
        platform::MbResult Show(const WString& text, const WString& caption,
                                platform::MbButtons buttons, platform::MbIcon icon) override {
            if (buttons == platform::MbButtons::kRetryCancel && !asked) {
                asked = true;
                std::thread([this] {
                    try {
                        stops.Stop(kStopCode);
                    } catch (const ProcessEnded&) {
                    }
                }).join();
            }
            return inner.Show(text, caption, buttons, icon);
        }
    } stopAtQuestion(boxes, stops);
    services.messageBoxes = &stopAtQuestion;
    boxes.QueueAnswer(platform::MbResult::kRetry);
    dialogs.QueueCommand(platform::control::kUpdate);

    EXPECT_EQ(RunProgram(), kParked) << "the program must not go on after a stop";

    EXPECT_TRUE(stopAtQuestion.asked);
    EXPECT_EQ(endedWith, kStopCode);
    EXPECT_FALSE(printer.UpgradeOrdered());
    EXPECT_EQ(ResultFile(), std::nullopt);
    const std::optional<std::string> history = ReadFile(DataFolder() / kHistoryFileName);
    ASSERT_TRUE(history.has_value()) << "the attempt's line was written before the question";
    const std::vector<HistoryEntry> lines = ParseHistory(*history);
    ASSERT_EQ(lines.size(), 1u) << *history;
    EXPECT_EQ(lines[0].outcome, kOutcomeFailed);
    EXPECT_EQ(lines[0].reasonCode, "not-confirmed");
    EXPECT_EQ(lines[0].causeCode, "upgrade-unsent");
}

// The coordinator alone: which action a stop runs, and that it runs it
// without holding anyone up.
class StopCoordinatorTest : public ::testing::Test {
protected:
    platform::portable::StopCoordinator::Ending Recording() {
        platform::portable::StopCoordinator::Ending ending;
        ending.endProcess = [this](int exitCode) {
            endedWith = exitCode;
            throw ProcessEnded{};
        };
        ending.parkThread = [this] {
            ++parked;
            throw ProcessEnded{};
        };
        return ending;
    }
    static void StopOnItsThread(platform::portable::StopCoordinator& stops) {
        std::thread([&stops] {
            try {
                stops.Stop(kStopCode);
            } catch (const ProcessEnded&) {
            }
        }).join();
    }

    std::atomic<int> endedWith{0};
    std::atomic<int> parked{0};
};

TEST_F(StopCoordinatorTest, AnActionRunsOnlyWhileItsScopeLives) {
    struct Case {
        const char* name;
        bool endFirstScope;
        bool installSecond;
        bool endSecondScope;
        std::vector<int> ran;  // which actions the stop ran
    };
    const Case cases[] = {
        {"scope alive", false, false, false, {1}},
        // The command or dialog that installed it has ended: what the action
        // refers to is gone.
        {"scope ended", true, false, false, {}},
        // Ending an earlier scope leaves a later action installed.
        {"replaced, earlier scope ended", true, true, false, {2}},
        {"replaced, later scope ended", false, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::portable::StopCoordinator stops(Recording());
        std::vector<int> ran;
        platform::StopActionScope first = stops.InstallStopAction([&ran] { ran.push_back(1); });
        platform::StopActionScope second;
        if (c.installSecond) second = stops.InstallStopAction([&ran] { ran.push_back(2); });
        if (c.endFirstScope) first.Reset();
        if (c.endSecondScope) second.Reset();
        StopOnItsThread(stops);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(endedWith, kStopCode);
    }
}

TEST_F(StopCoordinatorTest, TheActionHoldsUpNeitherAnotherStopNorTheProgramsNextStep) {
    platform::portable::StopCoordinator stops(Recording());
    std::promise<void> othersDone;
    std::shared_future<void> done = othersDone.get_future().share();
    std::thread others;
    platform::StopActionScope scope = stops.InstallStopAction([&] {
        // While the action runs, a second signal and the program's thread
        // each reach the coordinator: both are parked at once.
        others = std::thread([&stops, &othersDone] {
            try {
                stops.Stop(kStopCode);
            } catch (const ProcessEnded&) {
            }
            try {
                stops.RunUninterrupted([] {});
            } catch (const ProcessEnded&) {
            }
            othersDone.set_value();
        });
        // Only a coordinator that holds its lock around the action makes
        // this wait run its course.
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the stop action holds the coordinator";
        }
    });
    StopOnItsThread(stops);
    others.join();
    EXPECT_EQ(parked, 2);
    EXPECT_EQ(endedWith, kStopCode);
}

}  // namespace
