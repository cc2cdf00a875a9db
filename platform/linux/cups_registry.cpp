/*
 * Answers registry-style reads from two sources, a list of USB devices and a list of CUPS queues.
 * ListCupsQueues turns one CUPS reply into pairs of name and URI, while CupsRegistry calls
 * whatever sources it was constructed with. OpenLocalMachineKey picks a branch by the key's
 * prefix, fetches that branch's list and copies what matches into a ViewKey. The returned key is a
 * snapshot: its queries read only its own members and do not go back to the source.
 */
#include "platform/linux/cups_registry.h"

#include <cups/cups.h>

#include <map>

#include "platform/linux/usb_device_path.h"
#include "platform/portable/utf.h"

namespace platform::linux_usb {

namespace {

constexpr char16_t kUsbEnumKey[] = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\";
constexpr char16_t kPrintersKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
constexpr char16_t kPnpDataSuffix[] = u"\\PnPData";

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// A key with string values and named subkeys, filled when it was opened.
class ViewKey : public IRegistryKey {
public:
    std::map<WString, WString> values;  // names in lower case
    std::vector<WString> subkeys;

    // The name is lowered because `values` holds lower-case names; an entry stored with a capital
    // would never be found. Only A to Z are folded.
    bool QueryString(const WString& name, std::size_t bufferBytes, WString& value) override {
        WString lower = name;
        for (auto& c : lower)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        auto found = values.find(lower);
        if (found == values.end()) return false;
        // The buffer must also hold the terminating null, at two bytes a character: a value of 14
        // characters needs 30 bytes. If it is smaller, `value` stays unchanged.
        if ((found->second.size() + 1) * sizeof(char16_t) > bufferBytes) return false;
        value = found->second;
        return true;
    }

    // False means either the end of the list or a name that does not fit with its terminator
    // ("Office" needs 7 characters); the caller cannot tell the two apart.
    bool EnumSubkeyName(std::uint32_t index, std::size_t bufferChars, WString& name) override {
        if (index >= subkeys.size() || subkeys[index].size() + 1 > bufferChars) return false;
        name = subkeys[index];
        return true;
    }
};

}  // namespace

std::optional<std::vector<CupsQueue>> ListCupsQueues() {
    static const char* const kAttributes[] = {"printer-name", "device-uri"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof kAttributes / sizeof kAttributes[0]), nullptr,
                  kAttributes);
    // cupsDoRequest frees the request itself, so only the response is deleted below.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (response == nullptr) {
        return std::nullopt;
    }
    std::vector<CupsQueue> queues;
    CupsQueue current;
    // The reset keeps one printer's URI from passing to the next when that one has none. A group
    // without a printer-name is dropped.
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
    // No separator need follow the last printer, so it is stored here; after a trailing separator
    // this adds nothing.
    flush();
    // CUPS answers "not found" when it has no queues, which gives an empty list here, not a
    // failure. The status must be read before ippDelete frees the response.
    const bool ok = ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING ||
                    ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND;
    ippDelete(response);
    if (!ok) return std::nullopt;
    return queues;
}

CupsRegistry::CupsRegistry(DeviceSource devices, QueueSource queues)
    : m_devices(std::move(devices)), m_queues(std::move(queues)) {}

std::unique_ptr<IRegistryKey> CupsRegistry::OpenLocalMachineKey(const WString& subkey) {
    std::u16string_view key(subkey);
    while (!key.empty() && key.back() == u'\\') key.remove_suffix(1);

    if (StartsWithNoCase(key, kUsbEnumKey)) {
        std::u16string_view rest = key.substr(std::char_traits<char16_t>::length(kUsbEnumKey));
        // For USB\vid_1234&pid_5678\ABC the hardware part is vid_1234&pid_5678 and the instance
        // ABC. A key that stops at the hardware part does not open.
        std::size_t slash = rest.find(u'\\');
        if (slash == std::u16string_view::npos) return nullptr;
        std::u16string_view hardware = rest.substr(0, slash);
        std::u16string_view instance = rest.substr(slash + 1);
        for (const UsbDeviceInfo& device : m_devices()) {
            if (!EqualsNoCase(HardwareId(device.vendorId, device.productId), hardware) ||
                !EqualsNoCase(device.instance, instance)) {
                continue;
            }
            auto view = std::make_unique<ViewKey>();
            // A device without a serial still opens, as a key with no values.
            if (!device.serial.empty())
                view->values[u"parentidprefix"] = ParentIdPrefix(device.serial);
            return view;
        }
        return nullptr;
    }

    const std::size_t printersLength = std::char_traits<char16_t>::length(kPrintersKey);
    if (!StartsWithNoCase(key, kPrintersKey)) return nullptr;
    std::optional<std::vector<CupsQueue>> queues = m_queues();
    // A failed listing makes even the Printers key fail to open, while an empty list opens it with
    // no subkeys.
    if (!queues) return nullptr;
    if (key.size() == printersLength) {
        auto view = std::make_unique<ViewKey>();
        for (const CupsQueue& queue : *queues)
            view->subkeys.push_back(portable::Utf8ToWide(queue.name));
        return view;
    }
    // Rejects a longer name that merely begins the same, such as PrintersOld. The index is in
    // range because the key is longer than the prefix here.
    if (key[printersLength] != u'\\') return nullptr;
    std::u16string_view rest = key.substr(printersLength + 1);
    const std::size_t pnpLength = std::char_traits<char16_t>::length(kPnpDataSuffix);
    // "Office\PnPData" has 14 characters and the suffix 8, so the queue name is the first 6. The
    // strict comparison keeps that name from being empty.
    bool pnp = rest.size() > pnpLength &&
               EqualsNoCase(rest.substr(rest.size() - pnpLength), kPnpDataSuffix);
    std::u16string_view queueName = pnp ? rest.substr(0, rest.size() - pnpLength) : rest;
    for (const CupsQueue& queue : *queues) {
        if (!EqualsNoCase(portable::Utf8ToWide(queue.name), queueName)) continue;
        auto view = std::make_unique<ViewKey>();
        // Only a queue of a USB printer with a serial number has PnPData.
        std::optional<std::string> serial = SerialFromCupsUri(queue.deviceUri);
        if (!pnp) {
            if (serial) view->subkeys.push_back(u"PnPData");
            return view;
        }
        if (!serial) return nullptr;
        view->values[u"deviceinstanceid"] = PrinterInstanceId(*serial);
        return view;
    }
    return nullptr;
}

}  // namespace platform::linux_usb
