// The graphical front end of a Linux build with Qt. The program links no Qt:
// only when a display is there does it open the Qt front-end module, from the
// program's own folder first (a build folder, or a copy kept with its
// module), then from the package's library folder. Neither place can be
// changed from outside the program: a module runs with the updater's rights.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontends/qt/qt_module.h"

namespace frontends {
namespace {

bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether the environment names a display Qt can use; decided without Qt, so
// that a run without a display never loads it.
bool DisplayAvailable() {
    return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") ||
           EnvironmentSet("QT_QPA_PLATFORM");
}

// The folder of the running program, or an empty text when it cannot be told.
std::string ProgramFolder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
    const std::string program(path, static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

// Opens the module at `path` and checks that it was built for this program;
// nullptr, with `problem` saying why, when it cannot be used.
const FrontEndModule* OpenModule(const std::string& path, std::string& problem) {
    // The module is never closed, not even a refused one: Qt, once loaded,
    // registers handlers that run at the process's end and must still find
    // its code mapped.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        problem = error != nullptr ? error : path + ": cannot be opened";
        return nullptr;
    }
    void* entry = dlsym(handle, kFrontEndModuleEntry);
    if (entry == nullptr) {
        problem = path + ": not a front-end module (it has no " + kFrontEndModuleEntry + ")";
        return nullptr;
    }
    const FrontEndModule* module = reinterpret_cast<FrontEndModuleEntry>(entry)();
    if (module == nullptr) {
        problem = path + ": refused: the module does not describe itself";
        return nullptr;
    }
    const char* projectVersion = module->projectVersion != nullptr ? module->projectVersion : "?";
    // A module of another build would be called through a vtable that does
    // not match this program's IFrontEnd.
    if (module->interfaceVersion != kFrontEndInterfaceVersion ||
        std::strcmp(projectVersion, TESSIVON_PROJECT_VERSION) != 0) {
        problem = path + ": refused: it is front-end interface " +
                  std::to_string(module->interfaceVersion) + " of version " + projectVersion +
                  ", this program needs interface " + std::to_string(kFrontEndInterfaceVersion) +
                  " of version " + TESSIVON_PROJECT_VERSION;
        return nullptr;
    }
    if (module->create == nullptr) {
        problem = path + ": refused: the module makes no front end";
        return nullptr;
    }
    return module;
}

}  // namespace

std::unique_ptr<IFrontEnd> CreateGraphicalFrontEnd(int& argc, char** argv, std::string* problem) {
    if (!DisplayAvailable()) return nullptr;
    std::vector<std::string> folders;
    const std::string programFolder = ProgramFolder();
    if (!programFolder.empty()) folders.push_back(programFolder);
    if (programFolder != TESSIVON_MODULE_DIR) folders.push_back(TESSIVON_MODULE_DIR);
    std::string problems;
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + kQtModuleFileName;
        std::string why;
        if (const FrontEndModule* module = OpenModule(path, why)) {
            std::unique_ptr<IFrontEnd> frontEnd = module->create(argc, argv);
            if (frontEnd) return frontEnd;
            why = path + ": made no front end";
        }
        problems += (problems.empty() ? "" : "; ") + why;
    }
    if (problem != nullptr) *problem = "the graphical front end cannot be used (" + problems + ")";
    return nullptr;
}

}  // namespace frontends
