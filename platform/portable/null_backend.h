// The back end of a system that offers no USB printer access: no printers, and otherwise the
// portable services (files with "/" paths, the real clock, the POSIX-like system).
#pragma once

#include <memory>

#include "platform/os_backend.h"

namespace platform::portable {

std::unique_ptr<IOsBackend> CreateNullBackend();

}  // namespace platform::portable
