#include "localization/line_reader.h"

namespace {
constexpr std::size_t kBlockSize = 64 * 1024;
}

LineReader::LineReader(platform::IInputFile* file, bool textMode)
    : m_file(file),
      m_textMode(textMode),
      m_sourceDone(file == nullptr),
      m_buffer(new char[kBlockSize]) {}

bool LineReader::Fill() {
    if (m_sourceDone) return false;
    // A read error ends the file where it happened: the lines before it count.
    const tessivon::Result<std::size_t> read = m_file->Read(m_buffer.get(), kBlockSize);
    m_end = read ? read.Value() : 0;
    m_position = 0;
    if (m_end == 0) m_sourceDone = true;
    return m_end > 0;
}

LineReader::Line LineReader::Next(std::size_t maxChars) {
    Line line;
    bool pendingCr = false;  // text mode: a CR whose fate depends on the next byte
    auto keep = [&](char c) {
        if (line.bytes.size() < maxChars) {
            line.bytes.push_back(c);
        } else {
            line.truncated = true;
        }
    };
    for (;;) {
        if (m_position == m_end && !Fill()) {
            if (pendingCr) keep('\r');
            m_atEnd = true;
            return line;
        }
        char c = m_buffer[m_position++];
        if (c == '\n') {
            line.endedByLf = true;
            return line;
        }
        if (pendingCr) {
            keep('\r');
            pendingCr = false;
        }
        if (m_textMode && c == '\r') {
            pendingCr = true;
            continue;
        }
        keep(c);
    }
}
