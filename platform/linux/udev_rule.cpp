/*
 * Looks for the printers' udev rule and turns what it finds into a setting an administrator can
 * act on. FindUdevRule walks the folders in the given order and stops at the first one holding an
 * entry of the rule's name, whatever state that entry is in. A result that is not ok carries a
 * detail of what is wrong and a fix.
 */
#include "platform/linux/udev_rule.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace platform::linux_usb {

namespace {

namespace fs = std::filesystem;

// How the rule names the printers' vendor: the id as udev spells it.
std::string VendorMatch() {
    // Four lower-case digits match how sysfs shows the id: 0x5e2a would give
    // ATTR{idVendor}=="5e2a". Zero padding matters for ids below 0x1000.
    char id[8];
    std::snprintf(id, sizeof id, "%04x", static_cast<unsigned>(kPrinterVendorId));
    return std::string("ATTR{idVendor}==\"") + id + "\"";
}

std::string Fix() {
    return std::string("Install the package's udev rule as /etc/udev/rules.d/") + kUdevRuleName +
           " (or reinstall the package), run \"sudo udevadm control --reload\" and reconnect the "
           "printer.";
}

}  // namespace

std::vector<std::string> UdevRuleFolders() {
    return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
            "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

AccessSetting FindUdevRule(const std::vector<std::string>& folders) {
    AccessSetting setting;
    setting.id = "udev-rule";
    for (const std::string& folder : folders) {
        const fs::path path = fs::path(folder) / kUdevRuleName;
        std::error_code error;
        // The status of the link itself is taken, not of its target, so a link to /dev/null or to
        // a missing file still counts as an entry that hides later folders.
        const fs::file_status status = fs::symlink_status(path, error);
        if (error || !fs::exists(status)) continue;
        const std::string shown = path.string();
        if (fs::is_symlink(status) && fs::read_symlink(path, error) == "/dev/null") {
            setting.detail = shown + " leads to /dev/null, which turns the rule off";
            setting.fix = "Remove " + shown + ", then " + Fix();
            return setting;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            setting.detail = shown + " is there but cannot be read";
            setting.fix = Fix();
            return setting;
        }
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        // The file is searched as plain text for the exact vendor match; an empty file has none
        // and ends here too.
        if (text.find(VendorMatch()) == std::string::npos) {
            setting.detail = shown +
                             " gives no access to the card printers (it names no device "
                             "of their vendor)";
            setting.fix = "Replace it with the package's rule: " + Fix();
            return setting;
        }
        setting.ok = true;
        setting.detail = shown + " gives the user at the seat access to the card printers";
        return setting;
    }
    setting.detail = std::string("udev has no rule ") + kUdevRuleName +
                     ", so only root may open the card printers";
    setting.fix = Fix();
    return setting;
}

}  // namespace platform::linux_usb
