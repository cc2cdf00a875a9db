// A front-end module from another build, of another interface or project
// version: the program has to refuse it before calling anything but its
// description.
#include <cstdio>
#include <cstdlib>

#include "frontends/qt/qt_module.h"

namespace {

std::unique_ptr<frontends::IFrontEnd> CreateFromStaleModule(int&, char**) {
    std::fputs("stale module: asked for a front end\n", stderr);
    std::abort();
}

constexpr frontends::FrontEndModule kDescription{
    frontends::kFrontEndInterfaceVersion + STALE_INTERFACE_OFFSET,
    TESSIVON_PROJECT_VERSION STALE_VERSION_SUFFIX, &CreateFromStaleModule};

}  // namespace

extern "C" __attribute__((visibility("default"))) const frontends::FrontEndModule*
tessivon_front_end_module() {
    return &kDescription;
}
