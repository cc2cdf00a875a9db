// Text from outside (a printer's serial or version, a queue's name, a line
// of a shared file) made safe to show on a terminal: it must not move the
// cursor, clear the screen, retitle the window or answer back.
#pragma once

#include <string>
#include <string_view>

// Replaces every C0 control (U+0000 to U+001F), DEL and C1 control (U+0080
// to U+009F) with "\xNN", NN being its code in upper-case hex, and every
// byte that is not part of well-formed UTF-8 with "\xNN" of that byte (a
// lone 0x9B would be a control sequence introducer to an 8-bit terminal).
// Well-formed UTF-8 otherwise stays as it is.
std::string EscapeForTerminal(std::string_view text);
