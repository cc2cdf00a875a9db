#include "platform/linux/cups_queues.h"

#include <cups/cups.h>

namespace platform::linux_usb {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::vector<CupsQueue>> ListCupsQueues() {
    static const char* const kAttributes[] = {"printer-name", "device-uri"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof kAttributes / sizeof kAttributes[0]), nullptr,
                  kAttributes);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (response == nullptr) {
        return std::nullopt;
    }
    std::vector<CupsQueue> queues;
    CupsQueue current;
    auto flush = [&] {
        if (!current.name.empty()) queues.push_back(current);
        current = CupsQueue{};
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
         a = ippNextAttribute(response)) {
        const char* name = ippGetName(a);
        if (name == nullptr) {  // a group separator
            flush();
            continue;
        }
        if (ippGetGroupTag(a) != IPP_TAG_PRINTER) continue;
        const char* text = ippGetString(a, 0, nullptr);
        if (text == nullptr) continue;
        if (std::string_view(name) == "printer-name") current.name = text;
        if (std::string_view(name) == "device-uri") current.deviceUri = text;
    }
    flush();
    const bool ok = ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING ||
                    ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND;
    ippDelete(response);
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
        if (SerialFromCupsUri(queue.deviceUri) == serial) return queue.name;
    }
    return {};
}

}  // namespace platform::linux_usb
