// Builds without a graphical front end: the program always uses the console.
#include "frontends/frontend.h"

namespace frontends {

std::unique_ptr<IFrontEnd> CreateGraphicalFrontEnd(int& /*argc*/, char** /*argv*/) {
    return nullptr;
}

}  // namespace frontends
