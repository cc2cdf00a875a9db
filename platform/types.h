// Basic types shared by the platform layer and the program's logic.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Every path, registry value, control text and message is UTF-16 text.
using WString = std::u16string;

// An OS object (device, pipe) reached through IDeviceIo. Opaque to callers.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

}  // namespace platform
