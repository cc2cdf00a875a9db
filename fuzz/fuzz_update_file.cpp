// The "Updatefile.txt" reader, through the dialog's initialisation on the
// simulated platform: any bytes as the update description, then Escape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/update_dialog.h"
#include "fuzz/support/sim_world.h"
#include "platform/dialog_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzzing;
    SimWorld world;
    platform::sim::SimPrinter& printer = world.AddPrinter();
    world.files.Put(u"Updatefile.txt", std::string(reinterpret_cast<const char*>(data), size));
    if (!world.ConnectToQueue()) Broken("the installed printer is connected");

    UpdateDialog dialog(world.session);
    const int result = world.dialogs.RunModal(dialog);

    if (result != platform::kIdCancel) Broken("Escape ends the dialog with the cancel result");
    if (dialog.UpdateVersion().size() > kMaxUpdateValueChars ||
        dialog.FirmwareFile().size() > kMaxUpdateValueChars) {
        Broken("update description values hold at most 29 characters");
    }
    // The printer says E1.05: only an offer starting with "E" is its family.
    const bool sameFamily = !dialog.UpdateVersion().empty() && dialog.UpdateVersion()[0] == u'E';
    if (dialog.WrongFirmware() == sameFamily) Broken("the family check follows the first letter");
    if (world.dialogs.Text(platform::control::kUpdateVersion) != dialog.UpdateVersion()) {
        Broken("edit 1003 shows the offered version");
    }
    if (printer.UpgradeOrdered()) Broken("no upgrade without Update");
    if (world.files.Exists(kResultPath)) Broken("Escape records nothing");
    world.CheckTimeBound(60'000);
    return 0;
}
