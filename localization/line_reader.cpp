#include "localization/line_reader.h"

#include <algorithm>

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

// A block as large as the file, up to kBlockSize: most files read this way
// (a hand-off, Updatefile.txt, language.ini, the history) are a few hundred
// bytes, and a block of 64 KiB for each cost more than reading them. A file
// that grows past its length is read in more blocks, as is one whose length
// cannot be told.
std::size_t BlockSizeFor(platform::IInputFile* file) {
    if (file == nullptr) return 0;
    const tessivon::Result<std::uint64_t> length = file->Length();
    if (!length) return kBlockSize;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(length.Value() + 1, 256, kBlockSize));
}

}  // namespace

LineReader::LineReader(platform::IInputFile* file, bool textMode)
    : m_file(file),
      m_textMode(textMode),
      m_sourceDone(file == nullptr),
      m_blockSize(BlockSizeFor(file)),
      m_buffer(new char[m_blockSize]) {}

bool LineReader::Fill() {
    if (m_sourceDone) return false;
    // A read error ends the file where it happened: the lines before it count.
    const tessivon::Result<std::size_t> read = m_file->Read(m_buffer.get(), m_blockSize);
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
