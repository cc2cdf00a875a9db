/*
 * Asks the CUPS scheduler for its queues and matches them to USB serial numbers. Listing binds the
 * client library at run time, sends one request and folds the flat attribute list of the answer
 * into one record per queue. Matching works on that list alone: it takes the serial out of each
 * device URI and compares it, without talking to the scheduler again.
 */
#include "platform/linux/cups_queues.h"

#include <cups/cups.h>
#include <dlfcn.h>

namespace platform::linux_usb {

namespace {

// libcups is loaded when the scheduler is first asked, not at start-up: it
// brings TLS, Kerberos, Avahi and D-Bus with it, whose loading took longer
// than the rest of the program's start, and most runs never ask (a byte
// sum, a simulated printer, the history, --help). The library stays loaded
// once it was (RTLD_NODELETE): libraries of that kind leave thread and exit
// handlers behind that must not outlive their code.
class CupsLibrary {
public:
    CupsLibrary() : m_handle(dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        // The && chain stops at the first failure: without a handle no symbol is looked up, and
        // after a missing one the remaining pointers stay null. So no pointer may be called before
        // Complete() has returned true.
        m_complete = m_handle != nullptr && Find(newRequest, "ippNewRequest") &&
                     Find(addStrings, "ippAddStrings") && Find(doRequest, "cupsDoRequest") &&
                     Find(firstAttribute, "ippFirstAttribute") &&
                     Find(nextAttribute, "ippNextAttribute") && Find(getName, "ippGetName") &&
                     Find(getGroupTag, "ippGetGroupTag") && Find(getString, "ippGetString") &&
                     Find(getStatusCode, "ippGetStatusCode") && Find(deleteMessage, "ippDelete");
    }
    ~CupsLibrary() {
        if (m_handle != nullptr) dlclose(m_handle);
    }
    CupsLibrary(const CupsLibrary&) = delete;
    CupsLibrary& operator=(const CupsLibrary&) = delete;

    // Every function below was found.
    bool Complete() const { return m_complete; }

    // decltype takes each signature from the CUPS header without calling the function, so the
    // program needs no link-time reference to libcups.
    decltype(&ippNewRequest) newRequest = nullptr;
    decltype(&ippAddStrings) addStrings = nullptr;
    decltype(&cupsDoRequest) doRequest = nullptr;
    decltype(&ippFirstAttribute) firstAttribute = nullptr;
    decltype(&ippNextAttribute) nextAttribute = nullptr;
    decltype(&ippGetName) getName = nullptr;
    decltype(&ippGetGroupTag) getGroupTag = nullptr;
    decltype(&ippGetString) getString = nullptr;
    decltype(&ippGetStatusCode) getStatusCode = nullptr;
    decltype(&ippDelete) deleteMessage = nullptr;

private:
    template <typename Function>
    bool Find(Function& function, const char* name) {
        function = reinterpret_cast<Function>(dlsym(m_handle, name));
        return function != nullptr;
    }

    void* m_handle;
    bool m_complete = false;
};

// The value 0 to 15 of a hex digit in either case, or -1 for any other character; callers test for
// that before they calculate with it.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::vector<CupsQueue>> ListCupsQueues() {
    // Without the client library there is no scheduler to ask.
    const CupsLibrary cups;
    // No value means the scheduler gave no usable answer; an empty list means it answered and has
    // no queues.
    if (!cups.Complete()) return std::nullopt;
    static const char* const kAttributes[] = {"printer-name", "device-uri"};
    ipp_t* request = cups.newRequest(IPP_OP_CUPS_GET_PRINTERS);
    cups.addStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                    static_cast<int>(sizeof kAttributes / sizeof kAttributes[0]), nullptr,
                    kAttributes);
    // cupsDoRequest frees the request whether or not it succeeds, so only the response is deleted
    // here.
    ipp_t* response = cups.doRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (response == nullptr) {
        return std::nullopt;
    }
    std::vector<CupsQueue> queues;
    CupsQueue current;
    // Stores the queue collected so far and starts afresh. Without a name nothing is stored, so
    // the separator before the first printer adds no blank entry.
    auto flush = [&] {
        if (!current.name.empty()) queues.push_back(current);
        current = CupsQueue{};
    };
    for (ipp_attribute_t* a = cups.firstAttribute(response); a != nullptr;
         a = cups.nextAttribute(response)) {
        const char* name = cups.getName(a);
        if (name == nullptr) {  // a group separator
            flush();
            continue;
        }
        // Skips the attributes of other groups, such as the operation attributes that lead the
        // response.
        if (cups.getGroupTag(a) != IPP_TAG_PRINTER) continue;
        const char* text = cups.getString(a, 0, nullptr);
        if (text == nullptr) continue;
        if (std::string_view(name) == "printer-name") current.name = text;
        if (std::string_view(name) == "device-uri") current.deviceUri = text;
    }
    // No separator follows the last printer, so without this call it would be lost.
    flush();
    // Not-found counts as success because CUPS answers so when no printer is set up. The status is
    // read before the response is deleted.
    const bool ok = cups.getStatusCode(response) <= IPP_STATUS_OK_CONFLICTING ||
                    cups.getStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND;
    cups.deleteMessage(response);
    if (!ok) return std::nullopt;
    return queues;
}

std::optional<std::string> SerialFromCupsUri(std::string_view uri) {
    if (uri.size() < 6 || uri.substr(0, 6) != "usb://") return std::nullopt;
    std::size_t query = uri.find('?');
    if (query == std::string_view::npos) return std::nullopt;
    std::string_view rest = uri.substr(query + 1);
    while (!rest.empty()) {
        std::size_t end = rest.find('&');
        std::string_view field = rest.substr(0, end);
        if (field.substr(0, 7) == "serial=") {
            std::string value;
            std::string_view raw = field.substr(7);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
                    HexValue(raw[i + 2]) >= 0) {
                    value.push_back(
                        static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2])));
                    i += 2;
                } else {
                    value.push_back(raw[i]);
                }
            }
            if (value.empty()) return std::nullopt;
            return value;
        }
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    return std::nullopt;
}

std::string QueueOfSerial(const std::vector<CupsQueue>& queues, const std::string& serial) {
    if (serial.empty()) return {};
    for (const CupsQueue& queue : queues) {
        // A URI without a serial yields an empty optional, which equals no string, so such queues
        // are passed over.
        if (SerialFromCupsUri(queue.deviceUri) == serial) return queue.name;
    }
    return {};
}

}  // namespace platform::linux_usb
