// Registry adapter of the Windows printer directory: read-only access to
// keys below HKEY_LOCAL_MACHINE.
//
// Only what printer-queue matching needs: open a key for reading, read a
// string value into a buffer of a given size, enumerate subkey names, close.
// Implemented by win32 (RegOpenKeyExW and friends) and by the simulator (an
// in-memory tree). Key paths use "\" as separator and are compared
// case-insensitively, as on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/types.h"

namespace platform::windows {

// An open key. Destroying it closes it.
class IRegistryKey {
public:
    virtual ~IRegistryKey() = default;

    // Reads the string value `name` as if into a buffer of `bufferBytes`
    // bytes. Fails (returns false, `value` untouched) when the value is
    // missing, is not a string, or does not fit with its terminator
    // (ERROR_MORE_DATA).
    virtual bool QueryString(const WString& name, std::size_t bufferBytes, WString& value) = 0;

    // Name of the subkey at `index`, as if into a buffer of `bufferChars`
    // characters. Fails when there is no subkey at that index, or when the
    // name and its terminator do not fit.
    virtual bool EnumSubkeyName(std::uint32_t index, std::size_t bufferChars, WString& name) = 0;
};

class IRegistry {
public:
    virtual ~IRegistry() = default;

    // Opens `subkey` of HKEY_LOCAL_MACHINE for reading; nullptr when it does
    // not exist or cannot be opened.
    virtual std::unique_ptr<IRegistryKey> OpenLocalMachineKey(const WString& subkey) = 0;
};

}  // namespace platform::windows
