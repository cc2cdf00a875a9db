#include "platform/portable/typed_line.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <vector>
#else
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace platform::portable {

#if defined(_WIN32)
bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool TypedLineWaiting(std::FILE* stream) {
    if (!IsTerminal(stream)) return false;
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD count = 0;
    if (!GetNumberOfConsoleInputEvents(console, &count) || count == 0) return false;
    // The console hands a line to a reader only once Enter was pressed: the
    // keys before it wait as events until then.
    std::vector<INPUT_RECORD> events(count);
    DWORD seen = 0;
    if (!PeekConsoleInputW(console, events.data(), count, &seen)) return false;
    for (DWORD i = 0; i < seen; ++i) {
        const KEY_EVENT_RECORD& key = events[i].Event.KeyEvent;
        if (events[i].EventType == KEY_EVENT && key.bKeyDown && key.wVirtualKeyCode == VK_RETURN) {
            return true;
        }
    }
    return false;
}
#else
bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool TypedLineWaiting(std::FILE* stream) {
    if (!IsTerminal(stream)) return false;
    // A terminal in its usual (canonical) mode is readable only once a line
    // ended, or at the end of input (Ctrl+D).
    pollfd input{fileno(stream), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&input, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (input.revents & (POLLIN | POLLHUP)) != 0;
}
#endif

}  // namespace platform::portable
