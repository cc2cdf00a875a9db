// An in-memory registry below HKEY_LOCAL_MACHINE.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/windows/registry.h"

namespace platform::sim {

class SimDevice;

// The Windows printer directory's registry.
class SimRegistry : public windows::IRegistry {
public:
    SimRegistry();
    ~SimRegistry() override;

    // Creates the key and its parents.
    void AddKey(const WString& path);
    // Creates the key when missing.
    void SetString(const WString& keyPath, const WString& name, const WString& value);
    // A value that is not a string (REG_DWORD).
    void SetDword(const WString& keyPath, const WString& name, std::uint32_t value);
    // Removes the key and everything below it; keys already open keep working
    // on the removed copy.
    void RemoveKey(const WString& path);
    // Keys that fail to open although they exist (access denied).
    void SetOpenFails(const WString& path, bool fails);

    // Key paths compare case-insensitively; subkeys enumerate in the order
    // they were added. An empty path opens the root.
    std::unique_ptr<windows::IRegistryKey> OpenLocalMachineKey(const WString& subkey) override;

    struct Node;

private:
    std::shared_ptr<Node> Lookup(const WString& path, bool create);

    std::shared_ptr<Node> m_root;
};

// Writes what Windows keeps for a USB printer with an installed queue:
//   SYSTEM\CurrentControlSet\Enum\USB\vid_xxxx&pid_xxxx\<serial>
//       parentIdPrefix = prefix
//   SYSTEM\CurrentControlSet\Control\Print\Printers\<queue>\PnPData
//       DeviceInstanceId = USBPRINT\TESSIVONCARD\ + upper-case(prefix) + &0
// An empty `prefix` stands for "7&" + serial + "&0".
// The device also learns the name, for the simulator's own directory.
void AddInstalledPrinter(SimRegistry& registry, SimDevice& device, const WString& queueName,
                         const WString& prefix = u"");

}  // namespace platform::sim
