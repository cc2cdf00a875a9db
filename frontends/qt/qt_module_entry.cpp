// The entry point of the Qt front-end module. Everything else in the module
// is hidden, so its copies of the program's libraries never stand in for the
// program's own.
#include "frontends/qt/qt_front_end.h"
#include "frontends/qt/qt_module.h"

namespace {

std::unique_ptr<frontends::IFrontEnd> CreateQtFrontEnd(int& argc, char** argv) {
    return std::make_unique<frontends::qt::QtFrontEnd>(argc, argv);
}

constexpr frontends::FrontEndModule kDescription{frontends::kFrontEndInterfaceVersion,
                                                 TESSIVON_PROJECT_VERSION, &CreateQtFrontEnd};

}  // namespace

extern "C" __attribute__((visibility("default"))) const frontends::FrontEndModule*
tessivon_front_end_module() {
    return &kDescription;
}
