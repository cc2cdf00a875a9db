/*
 * Gives read access to keys under HKEY_LOCAL_MACHINE through an interface, so callers hold no
 * HKEY. OpenLocalMachineKey opens the key and hands the handle to a RegistryKey, which closes it
 * on destruction. Both lookups report failure as false and then leave the caller's output string
 * unchanged.
 */
#include <windows.h>

#include <vector>

#include "platform/win32/win32_backend.h"

namespace platform::win32 {

using namespace platform::windows;

namespace {

class RegistryKey : public IRegistryKey {
public:
    explicit RegistryKey(HKEY key) : m_key(key) {}
    ~RegistryKey() override { RegCloseKey(m_key); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool QueryString(const WString& name, std::size_t bufferBytes, WString& value) override {
        if (bufferBytes < sizeof(wchar_t)) return false;
        // Whole characters only; one more (zeroed) so an unterminated value
        // can be detected without reading past the buffer.
        const std::size_t chars = bufferBytes / sizeof(wchar_t);
        std::vector<wchar_t> buffer(chars + 1, L'\0');
        DWORD type = 0;
        // Size goes in as bytes and comes back as the bytes stored. With bufferBytes 9, chars is 4
        // and 8 bytes are offered: "abc" plus its terminator fits with length 3, while an
        // unterminated "abcd" reaches length 4 and is refused below.
        DWORD size = static_cast<DWORD>(chars * sizeof(wchar_t));
        const std::wstring wideName = ToWide(name);
        const LONG rc = RegQueryValueExW(m_key, wideName.c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (rc != ERROR_SUCCESS) return false;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
        const std::size_t stored = size / sizeof(wchar_t);
        std::size_t length = 0;
        while (length < stored && buffer[length] != L'\0') ++length;
        // A value stored without its terminator that fills the buffer would
        // leave no room for one: it does not fit.
        if (length == chars) return false;
        value = FromWide(buffer.data(), length);
        return true;
    }

    bool EnumSubkeyName(std::uint32_t index, std::size_t bufferChars, WString& name) override {
        if (bufferChars == 0) return false;
        std::vector<wchar_t> buffer(bufferChars, L'\0');
        DWORD length = static_cast<DWORD>(bufferChars);
        const LONG rc =
            RegEnumKeyExW(m_key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // On success length excludes the terminator, so a name has at most bufferChars - 1
        // characters. An index past the last subkey also ends here, which stops a caller counting
        // up from 0.
        if (rc != ERROR_SUCCESS || length >= bufferChars) return false;
        name = FromWide(buffer.data(), length);
        return true;
    }

private:
    HKEY m_key;
};

}  // namespace

std::unique_ptr<IRegistryKey> Win32Registry::OpenLocalMachineKey(const WString& subkey) {
    HKEY key = nullptr;
    const std::wstring wide = ToWide(subkey);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return nullptr;
    }
    return std::make_unique<RegistryKey>(key);
}

}  // namespace platform::win32
