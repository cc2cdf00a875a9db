// The transfer's progress on a terminal: a line that fits every width, with
// the figures a person waits for, on standard error and only on a terminal.
#include "app/terminal_rendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_clock.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

struct BarCase {
    int width;
    std::uint64_t done, total, elapsedMs;
    const char* line;
};

TEST(ProgressBarLine, FitsTheWidthAndKeepsTheFiguresLongest) {
    const BarCase cases[] = {
        {80, 3 * kMiB / 2, 3 * kMiB, 3000,
         "Sending [#############..............] 50% 1.5 MiB/3.0 MiB 512.0 KiB/s 0:03 left"},
        // Too narrow for a bar beside every figure: the figures stay.
        {45, 3 * kMiB / 2, 3 * kMiB, 3000, "50% 1.5 MiB/3.0 MiB 512.0 KiB/s 0:03 left"},
        // A short bar beside all of them.
        {56, 3 * kMiB / 2, 3 * kMiB, 3000,
         "[#####......] 50% 1.5 MiB/3.0 MiB 512.0 KiB/s 0:03 left"},
        // The rate and the time left go before the percentage and size.
        {30, 3 * kMiB / 2, 3 * kMiB, 3000, "50% 1.5 MiB/3.0 MiB"},
        {10, 3 * kMiB / 2, 3 * kMiB, 3000, "50%"},
        {3, 3 * kMiB / 2, 3 * kMiB, 3000, "50"},
        // Nothing measured yet: no rate and no time left are made up.
        {80, 0, 5000, 0,
         "Sending [.....................................] 0% 0 B/4.8 KiB -- B/s -:-- left"},
        {80, 5000, 5000, 1000,
         "Sending [############################] 100% 4.8 KiB/4.8 KiB 4.8 KiB/s 0:00 left"},
        // Hours left, at a crawl.
        {80, 1024, 8 * kMiB, 1000,
         "Sending [...........................] 0% 1.0 KiB/8.0 MiB 1.0 KiB/s 2:16:31 left"},
    };
    for (const BarCase& c : cases) {
        const std::string line = ProgressBarLine(c.width, c.done, c.total, c.elapsedMs);
        EXPECT_EQ(line, c.line) << "width " << c.width;
        EXPECT_LT(line.size(), static_cast<std::size_t>(std::max(c.width, 1)))
            << "the last column stays free";
    }
}

// A terminal whose standard error is (or is not) a terminal of some width.
class BarTerminal : public ITerminal {
public:
    void Out(const std::string& text) override { out += text; }
    void Err(const std::string& text) override { err += text; }
    bool Confirm(const std::string&) override { return false; }
    bool OutputIsTerminal() override { return errorTerminal; }
    bool InputIsTerminal() override { return true; }
    bool ErrorIsTerminal() override { return errorTerminal; }
    std::optional<int> ErrorColumns() override { return columns; }
    std::string out, err;
    bool errorTerminal = true;
    std::optional<int> columns;
};

void Transfer(TransferProgressView& view, platform::sim::VirtualClock& clock) {
    for (std::uint64_t done = 0; done <= 4096; done += 1024) {
        view.Show(platform::ProgressPhase::kSending, done, 4096);
        clock.Elapse(1000);
    }
    view.Show(platform::ProgressPhase::kWaiting, 0, 20000);
}

TEST(TransferProgressView, DrawsOnStandardErrorOfATerminalOnly) {
    platform::sim::VirtualClock clock(0);
    struct ViewCase {
        bool errorTerminal;
        bool quiet;
        std::optional<int> columns;
        int width;  // the terminal's, as the bar takes it; 0: nothing drawn
    };
    const ViewCase cases[] = {
        {true, false, 45, 45}, {true, false, std::nullopt, 80},  // a terminal that does not say
        {true, false, 0, 80},  {true, true, 80, 0},
        {false, false, 80, 0},
    };
    for (const ViewCase& c : cases) {
        BarTerminal terminal;
        terminal.errorTerminal = c.errorTerminal;
        terminal.columns = c.columns;
        TransferProgressView view(terminal, clock, c.quiet);
        Transfer(view, clock);
        EXPECT_EQ(terminal.out, "") << "standard output carries what a script reads";
        if (c.width == 0) {
            EXPECT_EQ(terminal.err, "");
            continue;
        }
        std::size_t longest = 0, start = 0;
        for (std::size_t at = 0; at <= terminal.err.size(); ++at) {
            if (at == terminal.err.size() || terminal.err[at] == '\r' || terminal.err[at] == '\n') {
                longest = std::max(longest, at - start);
                start = at + 1;
            }
        }
        EXPECT_LT(longest, static_cast<std::size_t>(c.width)) << terminal.err;
        EXPECT_EQ(terminal.err.find("Sending [") != std::string::npos, c.width == 80)
            << "a bar beside the figures where they fit";
        EXPECT_NE(terminal.err.find("100% 4.0 KiB/4.0 KiB 1.0 KiB/s 0:00 left\n"),
                  std::string::npos)
            << "the bar ends its line before the restart wait:\n"
            << terminal.err;
    }
}

// What a terminal shows after `output`: carriage returns, line ends, the
// cursor moved up ("ESC [ n A") and lines cleared to their end ("ESC [ K").
std::vector<std::string> Screen(const std::string& output) {
    std::vector<std::string> rows(1);
    std::size_t row = 0, column = 0;
    for (std::size_t at = 0; at < output.size(); ++at) {
        const char c = output[at];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            column = 0;
            if (++row == rows.size()) rows.emplace_back();
        } else if (c == '\x1b' && at + 1 < output.size() && output[at + 1] == '[') {
            std::size_t end = at + 2, count = 0;
            while (end < output.size() && output[end] >= '0' && output[end] <= '9') {
                count = count * 10 + static_cast<std::size_t>(output[end++] - '0');
            }
            if (end < output.size() && output[end] == 'A') row -= std::min(row, count);
            if (end < output.size() && output[end] == 'K') rows[row].resize(column);
            at = end;
        } else {
            if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    return rows;
}

TEST(PrinterProgressBoard, OneLinePerPrinterRedrawnInPlaceWithinTheWidth) {
    platform::sim::VirtualClock clock(0);
    BarTerminal terminal;
    terminal.columns = 60;
    PrinterProgressBoard board(terminal, clock, false,
                               {"\"A\" (serial 1)", "\"Longer name\" (serial 22)"});
    ASSERT_TRUE(board.Drawn());
    board.Show(0, platform::ProgressPhase::kSending, 2048, 4096);
    board.Say(1, "asking its version");
    clock.Sleep(1000);
    board.Show(0, platform::ProgressPhase::kSending, 4096, 4096);
    board.Say(1, "took the firmware, restarting: 20 s wait");
    board.Close();

    const std::vector<std::string> screen = Screen(terminal.err);
    ASSERT_EQ(screen.size(), 3u) << "two lines, and the cursor below them:\n" << terminal.err;
    EXPECT_EQ(screen[0].rfind("\"A\" (serial 1)            ", 0), 0u) << screen[0];
    EXPECT_NE(screen[0].find("100% 4.0 KiB/4.0 KiB"), std::string::npos) << screen[0];
    EXPECT_EQ(screen[1].rfind("\"Longer name\" (serial 22)  took the firm", 0), 0u) << screen[1];
    for (const std::string& line : screen) EXPECT_LT(line.size(), 60u) << line;
    EXPECT_EQ(screen[2], "");
    EXPECT_EQ(terminal.out, "");

    // Nothing for a log or a pipe, nor with --quiet.
    for (const bool quiet : {false, true}) {
        BarTerminal other;
        other.errorTerminal = quiet;
        PrinterProgressBoard hidden(other, clock, quiet, {"a", "b"});
        hidden.Show(0, platform::ProgressPhase::kSending, 1, 2);
        hidden.Say(1, "updated");
        EXPECT_FALSE(hidden.Drawn());
        EXPECT_EQ(other.err, "");
    }
}

}  // namespace
