// windows.h first: setupapi.h relies on its types.
// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <vector>

#include "platform/win32/win32_backend.h"

namespace platform::win32 {

using namespace platform::windows;

namespace {

GUID ToGuid(const InterfaceClassGuid& g) {
    GUID guid;
    guid.Data1 = g.data1;
    guid.Data2 = g.data2;
    guid.Data3 = g.data3;
    for (int i = 0; i < 8; ++i) guid.Data4[i] = g.data4[i];
    return guid;
}

class InterfaceList : public IDeviceInterfaceList {
public:
    InterfaceList(HDEVINFO list, const GUID& guid) : m_list(list), m_guid(guid) {}
    ~InterfaceList() override { SetupDiDestroyDeviceInfoList(m_list); }
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;

    EnumResult EnumInterface(std::uint32_t index) override {
        SP_DEVICE_INTERFACE_DATA data{};
        if (Enumerate(index, data)) return EnumResult::Ok;
        return GetLastError() == ERROR_NO_MORE_ITEMS ? EnumResult::NoMoreItems : EnumResult::Failed;
    }

    bool GetInterfacePath(std::uint32_t index, WString& path) override {
        SP_DEVICE_INTERFACE_DATA data{};
        if (!Enumerate(index, data)) return false;
        // First call only learns the size; it fails with
        // ERROR_INSUFFICIENT_BUFFER by design.
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(m_list, &data, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
        std::vector<unsigned char> storage(required + sizeof(wchar_t));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(m_list, &data, detail, required, nullptr, nullptr)) {
            return false;
        }
        // The path is terminated inside the size the call asked for; the
        // extra character keeps a malformed answer from running past it.
        const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
        const std::size_t maxChars = (storage.size() - offset) / sizeof(wchar_t) - 1;
        std::size_t length = 0;
        while (length < maxChars && detail->DevicePath[length] != L'\0') ++length;
        path = FromWide(detail->DevicePath, length);
        return true;
    }

private:
    bool Enumerate(std::uint32_t index, SP_DEVICE_INTERFACE_DATA& data) {
        data.cbSize = sizeof(data);
        return SetupDiEnumDeviceInterfaces(m_list, nullptr, &m_guid, index, &data) != FALSE;
    }

    HDEVINFO m_list;
    GUID m_guid;
};

}  // namespace

std::unique_ptr<IDeviceInterfaceList> Win32DeviceSetup::GetPresentInterfaces(
    const InterfaceClassGuid& interfaceClass) {
    const GUID guid = ToGuid(interfaceClass);
    HDEVINFO list =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<InterfaceList>(list, guid);
}

}  // namespace platform::win32
