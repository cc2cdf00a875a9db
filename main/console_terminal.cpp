/*
 * Carries a command's text over three C streams: results to one, questions and messages to
 * another, answers from the third. Both writers flush at once, so a question shows before Confirm
 * waits for its answer. Only failures of the output stream are remembered, for the caller to ask
 * about at the end.
 */
#include "main/console_terminal.h"

#include <cctype>
#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {
bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}
}  // namespace

void ConsoleTerminal::Out(const std::string& text) {
    // Cleared first so that an older error isn't taken for this write's; a failure that leaves it
    // 0 is kept as EIO, since 0 means none failed.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), m_output) == text.size() &&
                         std::fflush(m_output) == 0;
    if (!written && m_outputError == 0) m_outputError = errno != 0 ? errno : EIO;
}

void ConsoleTerminal::Err(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), m_errors);
    std::fflush(m_errors);
}

bool ConsoleTerminal::Confirm(const std::string& question) {
    Err(question);
    std::string answer;
    for (int c = std::fgetc(m_input); c != EOF && c != '\n'; c = std::fgetc(m_input)) {
        // Only a short answer can be a yes; the rest of a long line is read
        // and dropped.
        if (answer.size() < 16 && c != '\r') {
            // tolower is undefined for negative values, which a plain char may hold for non-ASCII
            // bytes.
            answer.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    const std::size_t first = answer.find_first_not_of(" \t");
    const std::size_t last = answer.find_last_not_of(" \t");
    // An empty or blank line, or end of input, counts as no.
    if (first == std::string::npos) return false;
    answer = answer.substr(first, last - first + 1);
    return answer == "y" || answer == "yes";
}

bool ConsoleTerminal::OutputIsTerminal() { return IsTerminal(m_output); }

bool ConsoleTerminal::InputIsTerminal() { return IsTerminal(m_input); }

bool ConsoleTerminal::ErrorIsTerminal() { return IsTerminal(m_errors); }

std::optional<int> ConsoleTerminal::ErrorColumns() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(m_errors)));
    if (!GetConsoleScreenBufferInfo(console, &info)) return std::nullopt;
    // Both edges are inclusive: 0 to 79 is 80 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (ioctl(fileno(m_errors), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return size.ws_col;
#endif
}
