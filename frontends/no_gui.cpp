// A build without a graphical front end: the console is the only one.
#include "frontends/frontend.h"

namespace frontends {

std::unique_ptr<IFrontEnd> CreateGraphicalFrontEnd(int&, char**, std::string*) { return nullptr; }

}  // namespace frontends
