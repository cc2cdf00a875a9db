// What a printer or a shared file says reaches the terminal escaped.
#include "common/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeForTerminal, ControlsAndBrokenUtf8AreEscapedTheRestStays) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"E1.05", "E1.05"},
        {"", ""},
        // C0 controls: a screen clear, a window title, a bell, NUL, the line ends.
        {"E1\x1B[2J", "E1\\x1B[2J"},
        {"\x1B]0;pwn\x07", "\\x1B]0;pwn\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"a\r\n\tb", "a\\x0D\\x0A\\x09b"},
        {"\x7F", "\\x7F"},
        // C1 controls as UTF-8 (U+009B is the one-character CSI) and as lone bytes.
        {"\xC2\x9B"
         "1m",
         "\\x9B1m"},
        {"\xC2\x80\xC2\x9F", "\\x80\\x9F"},
        {"\x9B"
         "1m",
         "\\x9B1m"},
        // Well-formed UTF-8 stays, U+00A0 just past the C1 range included.
        {"Drucker \xC3\xBC \xE2\x82\xAC \xF0\x9F\x96\xA8 \xC2\xA0",
         "Drucker \xC3\xBC \xE2\x82\xAC \xF0\x9F\x96\xA8 \xC2\xA0"},
        // Malformed: overlong, surrogate, above U+10FFFF, cut short.
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"x\xE2\x82", "x\\xE2\\x82"},
        {"\xFF\xFE", "\\xFF\\xFE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeForTerminal(c.in), c.out) << c.in;
    }
}

}  // namespace
