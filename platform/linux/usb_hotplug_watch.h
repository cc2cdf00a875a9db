// The printers plugged in and pulled out, as udev tells libusb: a libusb
// context of the watch's own (the bus's transfers and their event handling
// stay as they are) whose hotplug events for the vendor's devices are
// handled on a thread of the watch's.
//
// Threads: Start may be called from any thread; `changed` comes on the
// watch's thread. The destructor ends that thread and waits for it (and so
// for a call of `changed` under way); it must not run inside `changed`.
#pragma once

#include <functional>
#include <memory>

#include "platform/printer_directory.h"

namespace platform::linux_usb {

// Null where libusb cannot tell (built without hotplug, or it does not
// start, or refuses the callback, or no thread can be had): the caller then
// looks at the list now and then.
std::unique_ptr<IPrinterWatch> StartUsbHotplugWatch(std::function<void()> changed);

}  // namespace platform::linux_usb
