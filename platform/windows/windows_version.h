// Which Windows the program runs on, as far as printer discovery cares.
#pragma once

namespace platform::windows {

class IWindowsVersion {
public:
    virtual ~IWindowsVersion() = default;

    // Whether the OS is of the NT family (GetVersionExW platform id at or
    // above VER_PLATFORM_WIN32_NT). Windows 9x lists every vendor's USB
    // device alike, so discovery there cannot tell a printer by its vendor.
    virtual bool IsNtFamily() = 0;
};

}  // namespace platform::windows
