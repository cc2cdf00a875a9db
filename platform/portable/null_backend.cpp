// The OS back end of a build for a system without a real one.
#include "platform/portable/null_backend.h"

#include "platform/stop_control.h"

namespace platform {

namespace {

// Without a back end there is no printer to give back: the system's default
// handling of a stop (ending the process) is right as it is.
class NoStopRequests : public IStopRequests {
public:
    void Watch(std::function<void(int exitCode)>) override {}
};

}  // namespace

std::unique_ptr<IOsBackend> CreateOsBackend() { return portable::CreateNullBackend(); }

std::unique_ptr<IStopRequests> CreateStopRequests() { return std::make_unique<NoStopRequests>(); }

}  // namespace platform
