#include "platform/linux/usb_hotplug_watch.h"

#include <libusb.h>
#include <sys/time.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/usb_handles.h"

namespace platform::linux_usb {

namespace {

class UsbHotplugWatch : public IPrinterWatch {
public:
    UsbHotplugWatch(UsbContext context, std::function<void()> changed)
        : m_context(std::move(context)), m_changed(std::move(changed)) {}

    ~UsbHotplugWatch() override {
        if (m_registered) {
            m_ending = true;
            libusb_hotplug_deregister_callback(m_context.get(), m_callback);
            // Wakes the thread from its wait for events at once.
            libusb_interrupt_event_handler(m_context.get());
        }
        if (m_thread.joinable()) m_thread.join();
    }

    // Registers for the vendor's devices and starts the thread; false when
    // either is refused.
    bool Begin() {
        const int registered = libusb_hotplug_register_callback(
            m_context.get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_NO_FLAGS, kPrinterVendorId, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, &UsbHotplugWatch::Arrived, this, &m_callback);
        if (registered != LIBUSB_SUCCESS) return false;
        m_registered = true;
        try {
            m_thread = std::thread([this] { HandleEvents(); });
        } catch (const std::system_error&) {
            return false;  // the destructor deregisters
        }
        return true;
    }

private:
    static int LIBUSB_CALL Arrived(libusb_context*, libusb_device*, libusb_hotplug_event,
                                   void* self) {
        auto& watch = *static_cast<UsbHotplugWatch*>(self);
        if (!watch.m_ending) watch.m_changed();
        return 0;  // stay registered
    }

    void HandleEvents() {
        while (!m_ending) {
            // Bounded, so that an interruption missed between the check
            // above and the wait costs a second at most.
            timeval limit{1, 0};
            libusb_handle_events_timeout_completed(m_context.get(), &limit, nullptr);
        }
    }

    // Declared first: libusb ends after the thread and the callback.
    UsbContext m_context;
    const std::function<void()> m_changed;
    libusb_hotplug_callback_handle m_callback = 0;
    bool m_registered = false;
    std::atomic<bool> m_ending{false};
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<IPrinterWatch> StartUsbHotplugWatch(std::function<void()> changed) {
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) return nullptr;
    UsbContext context = StartLibusb();
    if (!context) return nullptr;
    auto watch = std::make_unique<UsbHotplugWatch>(std::move(context), std::move(changed));
    if (!watch->Begin()) return nullptr;
    return watch;
}

}  // namespace platform::linux_usb
