// Line-by-line reading of the program's 8-bit input text files.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

// Reads an open file in blocks and hands out its lines, the way a C line
// reader with a fixed buffer would, but never keeps more than a line's limit:
// the rest of an over-long line is consumed and dropped, so a 10 MB line costs
// time, not memory. A read error counts as the end of the file (the input
// text files are optional and their readers report nothing).
class LineReader {
public:
    struct Line {
        std::string bytes;  // without its LF; at most the limit asked for
        bool endedByLf = false;
        bool truncated = false;  // the line was longer than the limit
    };

    // `file` may be null (a file that could not be opened): then the first
    // line is empty and the end is reached at once. With `textMode`, a CR
    // right before an LF is dropped (CR LF reads as LF).
    explicit LineReader(platform::IInputFile* file, bool textMode = false);

    // Reads the next line. Like fgets, a read that meets the end of the file
    // at once gives an empty line; AtEnd() tells when the end was met.
    Line Next(std::size_t maxChars);

    // True once a read met the end of the file.
    bool AtEnd() const { return m_atEnd; }

private:
    bool Fill();

    platform::IInputFile* m_file;
    bool m_textMode;
    bool m_atEnd = false;
    bool m_sourceDone = false;
    std::size_t m_blockSize;
    // Left uninitialised: only what a read filled is looked at.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_position = 0;
    std::size_t m_end = 0;
};
