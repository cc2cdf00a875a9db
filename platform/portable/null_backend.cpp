// The OS back end of a build for a system without a real one.
#include "platform/portable/null_backend.h"

namespace platform {

std::unique_ptr<IOsBackend> CreateOsBackend() { return portable::CreateNullBackend(); }

}  // namespace platform
