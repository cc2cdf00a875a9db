// The hand-off reader: any bytes as "printer.txt".
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/hand_off.h"
#include "fuzz/support/sim_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzzing;
    SimWorld world;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Put before the reader runs, so the file exists even for an empty input and "opened" must
    // hold for any bytes.
    world.files.Put(kHandOffPath, bytes);

    const HandOff handOff = ConsumeHandOff(world.files, world.system, nullptr);

    if (!handOff.opened) Broken("an existing hand-off file opens");
    if (world.files.Exists(kHandOffPath)) Broken("the hand-off file is deleted");
    // Line 1 keeps 1023 characters, without its first and last one.
    if (handOff.printerName.size() > kMaxHandOffLineChars - 2) Broken("line 1 stays in its buffer");
    if (handOff.languageName.size() > kMaxHandOffLineChars) Broken("line 2 stays in its buffer");
    const platform::WString languageFileName = kLanguageFileName;
    // The size is compared first: for a shorter path the subtraction would wrap, and compare would
    // throw for a start beyond the end.
    if (handOff.languageFile.size() < languageFileName.size() ||
        handOff.languageFile.compare(handOff.languageFile.size() - languageFileName.size(),
                                     languageFileName.size(), languageFileName) != 0) {
        Broken("the language file is the folder's language.ini");
    }
    // Every character comes from the file's bytes, one for one.
    for (char16_t c : handOff.printerName + handOff.languageName) {
        // One byte gives at most 0xFF, and a line feed ends a line, so it can be in neither name.
        if (c > 0xFF || c == u'\n') Broken("hand-off characters are the file's bytes");
    }
    if (handOff.bannerPath.empty()) Broken("a banner path is always set");
    return 0;
}
