#include "platform/portable/null_backend.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_file_system.h"
#include "platform/portable/std_system.h"

namespace platform {

namespace {

class EmptyInterfaceList : public IDeviceInterfaceList {
public:
    EnumResult EnumInterface(std::uint32_t) override { return EnumResult::NoMoreItems; }
    bool GetInterfacePath(std::uint32_t, WString&) override { return false; }
};

class NoDeviceSetup : public IDeviceSetup {
public:
    std::unique_ptr<IDeviceInterfaceList> GetPresentInterfaces(const InterfaceClassGuid&) override {
        return std::make_unique<EmptyInterfaceList>();
    }
};

class NoDeviceIo : public IDeviceIo {
public:
    Handle OpenExisting(const WString&, unsigned, unsigned) override { return kInvalidHandle; }
    bool Read(Handle, void*, std::uint32_t, std::uint32_t& received) override {
        received = 0;
        return false;
    }
    bool Write(Handle, const void*, std::uint32_t, std::uint32_t& accepted) override {
        accepted = 0;
        return false;
    }
    bool Close(Handle) override { return false; }
    bool GetCommTimeouts(Handle, CommTimeouts&) override { return false; }
    bool SetCommTimeouts(Handle, const CommTimeouts&) override { return false; }
};

class EmptyRegistry : public IRegistry {
public:
    std::unique_ptr<IRegistryKey> OpenLocalMachineKey(const WString&) override { return nullptr; }
};

class NullBackend : public IOsBackend {
public:
    NullBackend() : m_files(true) {}
    IDeviceSetup& DeviceSetup() override { return m_setup; }
    IDeviceIo& DeviceIo() override { return m_io; }
    IRegistry& Registry() override { return m_registry; }
    IFileSystem& Files() override { return m_files; }
    ISystem& System() override { return m_system; }
    IClock& Clock() override { return m_clock; }

private:
    NoDeviceSetup m_setup;
    NoDeviceIo m_io;
    EmptyRegistry m_registry;
    portable::StdFileSystem m_files;
    portable::StdSystem m_system;
    portable::RealClock m_clock;
};

}  // namespace

std::unique_ptr<IOsBackend> portable::CreateNullBackend() {
    return std::make_unique<NullBackend>();
}

}  // namespace platform
