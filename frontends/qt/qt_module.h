// The Qt front end as a module the program opens only when it shows its
// dialog: the program links no Qt, so a console run, or a command like
// `list`, maps none of Qt's libraries. This header is what the program and
// the module agree on; it includes no Qt.
#pragma once

#include <memory>

#include "frontends/frontend.h"

namespace frontends {

// The module's file name, beside the program or in the package's library
// folder.
inline constexpr char kQtModuleFileName[] = "tessivon-qt-frontend.so";

// The one symbol the module exports: an extern "C" function without
// arguments that returns a pointer to the module's FrontEndModule.
inline constexpr char kFrontEndModuleEntry[] = "tessivon_front_end_module";

// A description of a front-end module. A module from another build may
// describe itself differently, so the first two members never move or
// change type: the program reads them before trusting anything else.
struct FrontEndModule {
    int interfaceVersion;        // the module's kFrontEndInterfaceVersion
    const char* projectVersion;  // the project version it was built as
    std::unique_ptr<IFrontEnd> (*create)(int& argc, char** argv);
};

using FrontEndModuleEntry = const FrontEndModule* (*)();

}  // namespace frontends
