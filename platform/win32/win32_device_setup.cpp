// windows.h first: setupapi.h relies on its types.
// clang-format off
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>
// clang-format on

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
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

// Owns the device information set and frees it when destroyed. Callers go by index from 0 until
// NoMoreItems; each call looks its index up afresh, so no position is kept between calls.
class InterfaceList : public IDeviceInterfaceList {
public:
    InterfaceList(HDEVINFO list, const GUID& guid) : m_list(list), m_guid(guid) {}
    ~InterfaceList() override { SetupDiDestroyDeviceInfoList(m_list); }
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;

    EnumResult EnumInterface(std::uint32_t index) override {
        SP_DEVICE_INTERFACE_DATA data{};
        if (Enumerate(index, data)) return EnumResult::Ok;
        // Running off the end is the normal finish of an enumeration; any other error is reported
        // as a failure, so a broken listing is not taken for a short one.
        return GetLastError() == ERROR_NO_MORE_ITEMS ? EnumResult::NoMoreItems : EnumResult::Failed;
    }

    bool GetInterfacePath(std::uint32_t index, WString& path) override {
        SP_DEVICE_INTERFACE_DATA data{};
        if (!Enumerate(index, data)) return false;
        // First call only learns the size; it fails with
        // ERROR_INSUFFICIENT_BUFFER by design.
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(m_list, &data, nullptr, 0, &required, nullptr);
        // Also catches a first call that failed for another reason and left `required` at 0.
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
        std::vector<unsigned char> storage(required + sizeof(wchar_t));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        // The API wants the size of the fixed structure here, not of the whole buffer; with
        // another value the call fails.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(m_list, &data, detail, required, nullptr, nullptr)) {
            return false;
        }
        // The path is terminated inside the size the call asked for; the
        // extra character keeps a malformed answer from running past it.
        const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
        // Counts the characters that fit after the offset, less the extra one. With `required` 24
        // and the offset 4, storage is 26 bytes and the limit (26 - 4) / 2 - 1 = 10: the ten
        // characters the API asked for, its terminator among them.
        const std::size_t maxChars = (storage.size() - offset) / sizeof(wchar_t) - 1;
        std::size_t length = 0;
        while (length < maxChars && detail->DevicePath[length] != L'\0') ++length;
        path = FromWide(detail->DevicePath, length);
        return true;
    }

private:
    bool Enumerate(std::uint32_t index, SP_DEVICE_INTERFACE_DATA& data) {
        // The API refuses the structure unless cbSize is set before the call.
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
    // Null means the query itself failed. A class with no device present still gives a list, whose
    // first EnumInterface answers NoMoreItems.
    if (list == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<InterfaceList>(list, guid);
}

namespace {

// WM_DEVICECHANGE comes to a window: a message-only one, on a thread of the
// watch's own that does nothing but pump its messages.
class InterfaceWatch : public IPrinterWatch {
public:
    InterfaceWatch(GUID guid, std::function<void(const WString& path)> arrivedOrLeft)
        : m_guid(guid), m_arrivedOrLeft(std::move(arrivedOrLeft)) {}

    ~InterfaceWatch() override {
        // Not joinable when the thread never started. After a refused window the thread ends by
        // itself and needs only the join.
        if (!m_thread.joinable()) return;
        // Posted rather than destroyed here, because only the thread that created a window may
        // destroy it. WM_CLOSE leads to DestroyWindow, WM_DESTROY and PostQuitMessage, which ends
        // the message loop and lets the join return. The watch must therefore not be destroyed
        // from inside its own callback: the thread would be joining itself.
        if (m_window != nullptr) PostMessageW(m_window, WM_CLOSE, 0, 0);
        m_thread.join();
    }

    // Starts the thread and waits until its window is registered; false
    // when the thread, the window or the registration is refused.
    bool Begin() {
        try {
            m_thread = std::thread([this] { Pump(); });
        } catch (const std::system_error&) {
            return false;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        // The flag covers both a wake-up without cause and a thread that was ready before this
        // wait began.
        m_started.wait(lock, [this] { return m_ready; });
        return m_window != nullptr;
    }

private:
    static constexpr const wchar_t* kClassName = L"TessivonPrinterWatch";

    void Pump() {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &InterfaceWatch::Procedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kClassName;
        // A second watch finds the class there: that is no failure.
        RegisterClassExW(&windowClass);
        HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, nullptr);
        HDEVNOTIFY notification = nullptr;
        if (window != nullptr) {
            // Ties the window to its watch, since all watches share one window procedure. It comes
            // before the registration, so the first device event already finds its watch.
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = m_guid;
            notification =
                RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
            if (notification == nullptr) {
                // A window that gets no events is of no use: it is dropped, and the null published
                // below makes Begin return false.
                DestroyWindow(window);
                window = nullptr;
            }
        }
        {
            // Published only after the registration is settled, so once Begin returns true,
            // arrivals and removals are already being delivered.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_window = window;
            m_ready = true;
        }
        m_started.notify_all();
        if (window == nullptr) return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        UnregisterDeviceNotification(notification);
    }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Null for the messages that arrive while CreateWindowExW is still running, before Pump
        // has stored the pointer.
        auto* watch = reinterpret_cast<InterfaceWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
            case WM_DEVICECHANGE:
                if (watch != nullptr &&
                    (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
                    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
                    // Stays empty when the event carries no interface name; the callback is still
                    // called, so it must cope with an empty path.
                    WString path;
                    if (header != nullptr &&
                        header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
                        const auto* device =
                            reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
                        for (const wchar_t* c = device->dbcc_name; *c != 0; ++c) {
                            path += static_cast<char16_t>(*c);
                        }
                    }
                    // Runs on the watch's thread and holds up its later events until it returns.
                    // Arrivals and removals look the same to the callback, which has to find out
                    // for itself whether the device is there.
                    watch->m_arrivedOrLeft(path);
                }
                return TRUE;
            case WM_CLOSE:
                DestroyWindow(window);
                return 0;
            case WM_DESTROY:
                PostQuitMessage(0);
                return 0;
            default:
                return DefWindowProcW(window, message, wParam, lParam);
        }
    }

    const GUID m_guid;
    const std::function<void(const WString& path)> m_arrivedOrLeft;
    std::mutex m_mutex;
    std::condition_variable m_started;
    bool m_ready = false;     // under m_mutex
    // The destructor reads it without the lock, which works because Begin has by then waited for
    // m_ready and the value does not change afterwards.
    HWND m_window = nullptr;  // set once, under m_mutex, before m_ready
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<IPrinterWatch> Win32DeviceSetup::WatchInterfaces(
    const InterfaceClassGuid& interfaceClass,
    std::function<void(const WString& path)> arrivedOrLeft) {
    auto watch = std::make_unique<InterfaceWatch>(ToGuid(interfaceClass), std::move(arrivedOrLeft));
    // Dropping the watch here runs its destructor, which joins the thread if one was started.
    if (!watch->Begin()) return nullptr;
    return watch;
}

}  // namespace platform::win32
