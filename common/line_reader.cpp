/*
 * Cuts a file into lines through one block buffer: Next takes bytes from it and calls Fill when it
 * is used up, so a line may span blocks, and a failed read ends the input as end of file does.
 */
#include "common/line_reader.h"

namespace {
constexpr std::size_t kBlockSize = 64 * 1024;
}

CLineReader::CLineReader(platform::IInputFile* file, bool textMode)
    : m_pFile(file), m_bTextMode(textMode), m_bSourceDone(file == nullptr), m_buffer(kBlockSize) {}

bool CLineReader::Fill() {
    if (m_bSourceDone) return false;
    try {
        m_nEnd = m_pFile->Read(m_buffer.data(), m_buffer.size());
    } catch (const platform::CFileException&) {
        m_nEnd = 0;
    }
    m_nPos = 0;
    if (m_nEnd == 0) m_bSourceDone = true;
    return m_nEnd > 0;
}

CLineReader::Line CLineReader::Next(std::size_t maxChars) {
    Line line;
    bool pendingCr = false;  // text mode: a CR whose fate depends on the next byte
    auto keep = [&](char c) {
        if (line.bytes.size() < maxChars) {
            line.bytes.push_back(c);
        } else {
            // The rest of an overlong line is still read up to its LF, so the next call starts on
            // a new line.
            line.truncated = true;
        }
    };
    for (;;) {
        if (m_nPos == m_nEnd && !Fill()) {
            if (pendingCr) keep('\r');
            m_bAtEnd = true;
            return line;
        }
        char c = m_buffer[m_nPos++];
        if (c == '\n') {
            line.endedByLf = true;
            return line;
        }
        // In text mode only a CR right before the LF is dropped: "a\r\r\n" gives "a\r".
        if (pendingCr) {
            keep('\r');
            pendingCr = false;
        }
        if (m_bTextMode && c == '\r') {
            pendingCr = true;
            continue;
        }
        keep(c);
    }
}
