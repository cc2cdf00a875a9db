// Whether the user typed a line on a terminal while the program was not
// asking for one: a look that never blocks, for a front end that reads its
// answers line by line and wants to know, during a long wait, whether one
// is there to read.
#pragma once

#include <cstdio>

namespace platform::portable {

// Whether `stream` is a terminal (a console on Windows). Lines of a file or a
// pipe were not typed during a wait: they answer the questions to come.
bool IsTerminal(std::FILE* stream);

// Whether a line ended by Enter (or the end of input) waits on the terminal
// `stream`, so that reading it will not block. Assumes what was read before
// was read up to its line end, as a line-reading front end does; false for
// a stream that is no terminal.
bool TypedLineWaiting(std::FILE* stream);

}  // namespace platform::portable
