// Dialog template 102 as data, the one statement of the dialog's layout:
// every front end builds its dialog from it, and a unit test holds the Win32
// resource script (which the resource compiler needs) to the same values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/dialog.h"

// Control ids of dialog template 102.
enum DialogControl : int {
    IDC_EXIT = platform::kIdOk,
    IDC_UPDATE = 1000,
    IDC_CURRENT_VERSION = 1002,
    IDC_UPDATE_VERSION = 1003,
    IDC_BANNER = 1006,
    IDC_PRINTER = 1010,
    IDC_LABEL_CURRENT_VERSION = 1015,
    IDC_LABEL_UPDATE_VERSION = 1016,
    IDC_LABEL_QUESTION = 1017,
    IDC_LABEL_TARGET_PRINTER = 1018,
    IDC_TITLE = 1019,
    IDC_PROGRESS = 1020,  // ours: the bar shown while the firmware is sent
};

inline constexpr int IDD_PELLATON_DIALOG = 102;

// The title's colour, RGB(0, 190, 255) as a Windows colour value.
inline constexpr std::uint32_t kTitleColour = 0x00FFBE00;

// The caption of the window and of every message box; never translated.
inline constexpr char16_t kDialogCaption[] = u"Firmware Updater";

// Each update description value holds at most this many characters.
inline constexpr std::size_t kMaxUpdateValueChars = 29;

enum class ControlKind {
    kPicture,  // shows a bitmap at its own pixel size
    kLabel,    // transparent, centred text
    kEdit,     // read-only, centred, bordered, scrolls horizontally
    kButton,
    kDefaultButton,
    kGroupBox,
    // Not in the original template: hidden until a long command runs, then
    // shown in place of the question.
    kProgress,
};

struct TemplateControl {
    int id;  // -1: no id
    ControlKind kind;
    const char16_t* text;     // initial text, or the built-in bitmap's name
    int x, y, width, height;  // dialog units
};

struct DialogTemplate {
    int width, height;  // dialog units
    const char16_t* caption;
    const char16_t* fontFace;
    int fontPoints;
};

inline constexpr DialogTemplate kDialog102 = {223, 174, u"Firmware Updater", u"MS Shell Dlg", 8};

// Built-in images: bitmap 148 (691 x 691) under everything below the banner,
// bitmap 147 (335 x 41) the banner, icon 4 the application icon.
inline constexpr int IDB_BACKGROUND = 148;
inline constexpr int IDB_BANNER = 147;
inline constexpr int IDI_APPLICATION_ICON = 4;

// In template order.
inline constexpr std::array<TemplateControl, 14> kDialog102Controls = {{
    {-1, ControlKind::kPicture, u"148", 0, 25, 461, 425},
    {IDC_BANNER, ControlKind::kPicture, u"147", 0, 0, 223, 25},
    {IDC_TITLE, ControlKind::kLabel, u"Firmware Updater", 14, 25, 195, 15},
    {IDC_LABEL_TARGET_PRINTER, ControlKind::kLabel, u"Target Printer:", 19, 44, 185, 8},
    {IDC_LABEL_CURRENT_VERSION, ControlKind::kLabel, u"Current Firmware Version:", 18, 75, 187, 8},
    {IDC_PRINTER, ControlKind::kEdit, u"", 43, 56, 138, 14},
    {IDC_CURRENT_VERSION, ControlKind::kEdit, u"", 71, 86, 80, 14},
    {IDC_UPDATE_VERSION, ControlKind::kEdit, u"", 72, 117, 80, 14},
    {IDC_LABEL_UPDATE_VERSION, ControlKind::kLabel, u"Firmware for Update:", 19, 106, 185, 8},
    {IDC_LABEL_QUESTION, ControlKind::kLabel, u"Do you wish to proceed with the update?", 2, 139,
     218, 8},
    {IDC_UPDATE, ControlKind::kButton, u"Update", 25, 152, 78, 16},
    {IDC_EXIT, ControlKind::kDefaultButton, u"Exit", 124, 152, 78, 16},
    {-1, ControlKind::kGroupBox, u"", 15, 38, 192, 99},
    // Not in the original template: the bar that replaces the question
    // while the firmware is sent and during the wait after it.
    {IDC_PROGRESS, ControlKind::kProgress, u"", 25, 139, 177, 9},
}};
