// The Windows discovery's device-path cutting (the serial) and queue matching
// (the installed printer's name) against a registry filled from the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/sim_world.h"
#include "platform/windows/installed_printers.h"

namespace {

using platform::WString;

constexpr char16_t kUsbKey[] = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\";
// Written without a trailing backslash, unlike the USB key, because the check at the end opens
// this very key to list its subkeys. KeyPath adds the separator itself.
constexpr char16_t kPrintersKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

// Text from the input: mostly bytes as characters, sometimes any UTF-16 unit.
WString Text(FuzzedDataProvider& input, std::size_t maxLength) {
    const std::string bytes = input.ConsumeRandomLengthString(maxLength);
    WString text = fuzzing::Widen(bytes);
    // An empty text has no position to overwrite: size() - 1 would wrap round to the largest
    // std::size_t.
    if (!text.empty() && input.ConsumeBool()) {
        text[input.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1)] =
            input.ConsumeIntegral<char16_t>();
    }
    return text;
}

// Three of the four choices start from a fixed prefix, since random bytes would hardly ever spell
// one. The last choice keeps unrelated keys in play.
WString KeyPath(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return WString(kUsbKey) + Text(input, 40);
        case 1:
            // Up to 300 characters, so that a subkey name may be longer than the 255 a found name
            // is held to below.
            return WString(kPrintersKey) + u"\\" + Text(input, 300) + u"\\PnPData";
        case 2:
            return WString(kPrintersKey) + u"\\" + Text(input, 40);
        default:
            return Text(input, 80);
    }
}

WString ValueName(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0:
            return u"parentIdPrefix";
        case 1:
            return u"DeviceInstanceId";
        default:
            return Text(input, 20);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzzing;
    FuzzedDataProvider input(data, size);
    SimWorld world;
    const WString path = Text(input, 400);

    const int operations = input.ConsumeIntegralInRange(0, 24);
    // Stops once the input is used up: an empty provider gives the lowest number of each range and
    // empty strings, so further rounds would only repeat the same operation.
    for (int i = 0; i < operations && input.remaining_bytes() > 0; ++i) {
        const WString key = KeyPath(input);
        switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0:
                world.machine.registry.SetString(key, ValueName(input), Text(input, 300));
                break;
            case 1:
                world.machine.registry.AddKey(key);
                break;
            case 2:
                world.machine.registry.SetDword(key, ValueName(input),
                                                input.ConsumeIntegral<std::uint32_t>());
                break;
            default:
                // The lookup must also cope with keys that are there but do not open.
                world.machine.registry.SetOpenFails(key, input.ConsumeBool());
                break;
        }
    }

    const WString serial = platform::windows::SerialFromPath(path);
    // An empty serial passes, because find gives 0 for an empty string; npos means that the
    // characters do not stand together anywhere in the path.
    if (serial.size() > path.size() || path.find(serial) == WString::npos) {
        Broken("the serial is a piece of the path");
    }
    if (serial.find(u'#') != WString::npos) Broken("the serial lies between two \"#\"");

    const WString name = platform::windows::InstalledPrinterName(world.machine.registry, path);
    if (!name.empty()) {
        // A name comes from the printers key, whose subkey names fit 255.
        if (name.size() > 255) Broken("a printer name fits its buffer");
        // The name is checked against the registry itself: the printers key must open again, and a
        // walk over its subkeys must meet the name exactly as returned.
        auto printers = world.machine.registry.OpenLocalMachineKey(kPrintersKey);
        if (!printers) Broken("a name is found only under the printers key");
        bool listed = false;
        WString subkey;
        // The walk ends at the first index with no subkey to give. The limit of 256 is one above
        // the longest name accepted above.
        for (std::uint32_t index = 0; printers->EnumSubkeyName(index, 256, subkey); ++index) {
            if (subkey == name) listed = true;
        }
        if (!listed) Broken("the name is an installed printer's");
    }
    return 0;
}
