// The update dialog as data, the one statement of its layout and of its
// control ids: every front end builds its dialog from it, the simulator's
// scripted dialog starts from its texts, and a unit test holds the Win32
// resource script (which the resource compiler needs) to the same values.
//
// The names stay clear of the resource header's macros (IDC_..., IDD_...),
// so that the Win32 front end, which sees both, uses these too.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dialog.h"

namespace platform {

// The ids of the update dialog's controls.
namespace control {
inline constexpr int kNone = -1;  // a control the code never addresses
inline constexpr int kExit = kIdOk;
inline constexpr int kUpdate = 1000;
inline constexpr int kCurrentVersion = 1002;
inline constexpr int kUpdateVersion = 1003;
inline constexpr int kBanner = 1006;
inline constexpr int kPrinter = 1010;
inline constexpr int kCurrentVersionLabel = 1015;
inline constexpr int kUpdateVersionLabel = 1016;
inline constexpr int kQuestion = 1017;
inline constexpr int kPrinterLabel = 1018;
inline constexpr int kTitle = 1019;
inline constexpr int kProgress = 1020;  // ours: the bar shown while the firmware is sent
// Ours: below the buttons while the firmware is sent and installed, what
// is happening now and that the printer must keep its power and cable.
inline constexpr int kProgressPhase = 1021;
inline constexpr int kKeepConnected = 1022;
}  // namespace control

// The dialog's resource id.
inline constexpr int kUpdateDialogResourceId = 102;

// Built-in images: the background bitmap (691 x 691) under everything below
// the banner, the banner bitmap (335 x 41), and the application icon.
inline constexpr int kBackgroundBitmapId = 148;
inline constexpr int kBannerBitmapId = 147;
inline constexpr int kApplicationIconId = 4;

// The title's colour, RGB(0, 190, 255) as a Windows colour value.
inline constexpr std::uint32_t kTitleColour = 0x00FFBE00;

// The caption of the window and of every message box; never translated.
inline constexpr char16_t kDialogCaption[] = u"Firmware Updater";

enum class ControlKind {
    kPicture,  // shows a bitmap at its own pixel size
    kLabel,    // transparent, centred text
    kEdit,     // read-only, centred, bordered, scrolls horizontally
    kButton,
    kDefaultButton,
    kGroupBox,
    // Not in the original layout: hidden until a long command runs, then
    // shown in place of the question.
    kProgress,
    // Not in the original layout: a label hidden until a long command runs,
    // below the buttons, where the dialog grows to show it.
    kBusyLabel,
};

struct ControlDescription {
    int id;  // control::kNone: no id
    ControlKind kind;
    const char16_t* text;     // initial text, or the built-in bitmap's number
    int x, y, width, height;  // dialog units
};

struct DialogDescription {
    int width, height;  // dialog units
    const char16_t* caption;
    const char16_t* fontFace;
    int fontPoints;
};

inline constexpr DialogDescription kUpdateDialog = {223, 174, kDialogCaption, u"MS Shell Dlg", 8};

// The dialog's height (dialog units) while a long command runs: the extra
// band below the buttons holds the busy labels, so every control of the
// original layout stays where it was.
inline constexpr int kUpdateDialogBusyHeight = 198;

// The English texts of the progress phases; the front ends translate them
// and join the figures (sizes, seconds) to them.
inline constexpr char16_t kSendingText[] = u"Sending the firmware to the printer...";
inline constexpr char16_t kInstallingText[] = u"The printer is installing the firmware:";
inline constexpr char16_t kSecondsLeftText[] = u"s left";
inline constexpr char16_t kKeepConnectedText[] = u"Do not switch off or unplug the printer.";

// In the dialog's order, which is also the order of the keyboard focus.
inline constexpr std::array<ControlDescription, 16> kUpdateDialogControls = {{
    {control::kNone, ControlKind::kPicture, u"148", 0, 25, 461, 425},
    {control::kBanner, ControlKind::kPicture, u"147", 0, 0, 223, 25},
    {control::kTitle, ControlKind::kLabel, u"Firmware Updater", 14, 25, 195, 15},
    {control::kPrinterLabel, ControlKind::kLabel, u"Target Printer:", 19, 44, 185, 8},
    {control::kCurrentVersionLabel, ControlKind::kLabel, u"Current Firmware Version:", 18, 75, 187,
     8},
    {control::kPrinter, ControlKind::kEdit, u"", 43, 56, 138, 14},
    {control::kCurrentVersion, ControlKind::kEdit, u"", 71, 86, 80, 14},
    {control::kUpdateVersion, ControlKind::kEdit, u"", 72, 117, 80, 14},
    {control::kUpdateVersionLabel, ControlKind::kLabel, u"Firmware for Update:", 19, 106, 185, 8},
    {control::kQuestion, ControlKind::kLabel, u"Do you wish to proceed with the update?", 2, 139,
     218, 8},
    {control::kUpdate, ControlKind::kButton, u"Update", 25, 152, 78, 16},
    {control::kExit, ControlKind::kDefaultButton, u"Exit", 124, 152, 78, 16},
    {control::kNone, ControlKind::kGroupBox, u"", 15, 38, 192, 99},
    // Not in the original layout: the bar that replaces the question while
    // the firmware is sent and during the wait after it.
    {control::kProgress, ControlKind::kProgress, u"", 25, 139, 177, 9},
    // Not in the original layout: the phase under way, with its figures, and
    // the warning that holds for both phases.
    {control::kProgressPhase, ControlKind::kBusyLabel, u"", 2, 174, 218, 8},
    {control::kKeepConnected, ControlKind::kBusyLabel, kKeepConnectedText, 2, 185, 218, 8},
}};

}  // namespace platform
