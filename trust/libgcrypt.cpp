#include "trust/libgcrypt.h"

#if TESSIVON_OPEN_LIBGCRYPT
#include <dlfcn.h>
#endif

namespace {

// Only public keys and digests are handled: no secure memory is needed.
void Initialise(decltype(&gcry_check_version) checkVersion, decltype(&gcry_control) control) {
    if (control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    checkVersion(nullptr);
    control(GCRYCTL_DISABLE_SECMEM, 0);
    control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

struct LoadedLibrary {
    Libgcrypt functions;
    bool complete = false;
    std::string problem;
};

#if TESSIVON_OPEN_LIBGCRYPT

constexpr char kLibraryName[] = "libgcrypt.so.20";

template <typename Function>
bool Find(void* handle, Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

LoadedLibrary Load() {
    LoadedLibrary library;
    // RTLD_NODELETE: libgcrypt keeps state (its random pool, its
    // initialisation) that must not be torn down under a running thread.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = dlerror();
        library.problem = std::string(kLibraryName) + " cannot be loaded" +
                          (reason != nullptr ? std::string(": ") + reason : std::string());
        return library;
    }
    Libgcrypt& f = library.functions;
    decltype(&gcry_check_version) checkVersion = nullptr;
    decltype(&gcry_control) control = nullptr;
    library.complete =
        Find(handle, checkVersion, "gcry_check_version") && Find(handle, control, "gcry_control") &&
        Find(handle, f.mdOpen, "gcry_md_open") && Find(handle, f.mdWrite, "gcry_md_write") &&
        Find(handle, f.mdRead, "gcry_md_read") && Find(handle, f.mdClose, "gcry_md_close") &&
        Find(handle, f.mdDigestLength, "gcry_md_get_algo_dlen") &&
        Find(handle, f.sexpBuild, "gcry_sexp_build") &&
        Find(handle, f.sexpRelease, "gcry_sexp_release") &&
        Find(handle, f.pkVerify, "gcry_pk_verify");
    if (!library.complete) {
        library.problem = std::string(kLibraryName) + " lacks a function this program calls";
        return library;
    }
    Initialise(checkVersion, control);
    return library;
}

#else

LoadedLibrary Load() {
    LoadedLibrary library;
    library.functions = {gcry_md_open,          gcry_md_write,   gcry_md_read,      gcry_md_close,
                         gcry_md_get_algo_dlen, gcry_sexp_build, gcry_sexp_release, gcry_pk_verify};
    Initialise(gcry_check_version, gcry_control);
    library.complete = true;
    return library;
}

#endif

}  // namespace

const Libgcrypt* UseLibgcrypt(std::string* problem) {
    // The library is one per process, like the loader's own table of
    // libraries; it is made once and never changes after.
    static const LoadedLibrary library = Load();
    if (!library.complete) {
        if (problem != nullptr) *problem = library.problem;
        return nullptr;
    }
    return &library.functions;
}
