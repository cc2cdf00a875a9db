// The registry view of Linux: the few keys that printer-queue matching reads,
// built from the present USB devices and the CUPS queues.
//
//   SYSTEM\CurrentControlSet\Enum\USB\<vid_xxxx&pid_xxxx>\<instance>
//       "parentIdPrefix" = "7&<hex of the serial>&0"   (devices with a serial)
//   SYSTEM\CurrentControlSet\Control\Print\Printers\<queue>
//   SYSTEM\CurrentControlSet\Control\Print\Printers\<queue>\PnPData
//       "DeviceInstanceId" = "USBPRINT\TESSIVON\7&<HEX of the serial>&0&1"
//       (queues whose device URI is usb://...?serial=<serial>)
//
// So a queue belongs to a USB device when its URI names the device's serial
// number, and the printer's name is the queue name. Nothing is cached: every
// open asks libusb or CUPS again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/libusb_bus.h"
#include "platform/registry.h"

namespace platform::linux_usb {

struct CupsQueue {
    std::string name;  // UTF-8
    std::string deviceUri;
};

// The queues of the CUPS server that CUPS_SERVER (or the client
// configuration) names; none when the server cannot be reached.
std::optional<std::vector<CupsQueue>> ListCupsQueues();

class CupsRegistry : public IRegistry {
public:
    using QueueSource = std::function<std::optional<std::vector<CupsQueue>>()>;
    using DeviceSource = std::function<std::vector<UsbDeviceInfo>()>;

    CupsRegistry(DeviceSource devices, QueueSource queues);

    std::unique_ptr<IRegistryKey> OpenLocalMachineKey(const WString& subkey) override;

private:
    DeviceSource m_devices;
    QueueSource m_queues;
};

}  // namespace platform::linux_usb
