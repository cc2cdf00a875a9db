#include "trust/libgcrypt.h"

#if TESSIVON_OPEN_LIBGCRYPT
#include <dlfcn.h>
#endif

namespace {

// Only public keys and digests are handled: no secure memory is needed.
// The library remembers that it was initialised: a later call changes nothing.
void Initialise(decltype(&gcry_check_version) checkVersion, decltype(&gcry_control) control) {
    if (control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    checkVersion(nullptr);
    control(GCRYCTL_DISABLE_SECMEM, 0);
    control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

#if TESSIVON_OPEN_LIBGCRYPT

constexpr char kLibraryName[] = "libgcrypt.so.20";

template <typename Function>
bool Find(void* handle, Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

#endif

}  // namespace

std::optional<Libgcrypt> OpenLibgcrypt(std::string* problem) {
    Libgcrypt f;
#if TESSIVON_OPEN_LIBGCRYPT
    // RTLD_NODELETE keeps the library, its functions and its initialisation
    // after the handle is closed below: a later call finds it loaded, and
    // libgcrypt's state is never torn down under a thread that still hashes.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = dlerror();
        if (problem != nullptr) {
            *problem = std::string(kLibraryName) + " cannot be loaded" +
                       (reason != nullptr ? std::string(": ") + reason : std::string());
        }
        return std::nullopt;
    }
    decltype(&gcry_check_version) checkVersion = nullptr;
    decltype(&gcry_control) control = nullptr;
    const bool complete =
        Find(handle, checkVersion, "gcry_check_version") && Find(handle, control, "gcry_control") &&
        Find(handle, f.mdOpen, "gcry_md_open") && Find(handle, f.mdWrite, "gcry_md_write") &&
        Find(handle, f.mdRead, "gcry_md_read") && Find(handle, f.mdClose, "gcry_md_close") &&
        Find(handle, f.mdDigestLength, "gcry_md_get_algo_dlen") &&
        Find(handle, f.sexpBuild, "gcry_sexp_build") &&
        Find(handle, f.sexpRelease, "gcry_sexp_release") &&
        Find(handle, f.pkVerify, "gcry_pk_verify") && Find(handle, f.mpiScan, "gcry_mpi_scan") &&
        Find(handle, f.mpiNew, "gcry_mpi_new") && Find(handle, f.mpiRelease, "gcry_mpi_release") &&
        Find(handle, f.mpiSetUi, "gcry_mpi_set_ui") && Find(handle, f.mpiAddm, "gcry_mpi_addm") &&
        Find(handle, f.mpiSubm, "gcry_mpi_subm") && Find(handle, f.mpiMulm, "gcry_mpi_mulm") &&
        Find(handle, f.mpiPowm, "gcry_mpi_powm") && Find(handle, f.mpiCmp, "gcry_mpi_cmp") &&
        Find(handle, f.mpiCmpUi, "gcry_mpi_cmp_ui");
    dlclose(handle);
    if (!complete) {
        if (problem != nullptr)
            *problem = std::string(kLibraryName) + " lacks a function this program calls";
        return std::nullopt;
    }
    Initialise(checkVersion, control);
#else
    static_cast<void>(problem);  // linked in: nothing can be missing
    f = {gcry_md_open,     gcry_md_write,     gcry_md_read,   gcry_md_close, gcry_md_get_algo_dlen,
         gcry_sexp_build,  gcry_sexp_release, gcry_pk_verify, gcry_mpi_scan, gcry_mpi_new,
         gcry_mpi_release, gcry_mpi_set_ui,   gcry_mpi_addm,  gcry_mpi_subm, gcry_mpi_mulm,
         gcry_mpi_powm,    gcry_mpi_cmp,      gcry_mpi_cmp_ui};
    Initialise(gcry_check_version, gcry_control);
#endif
    return f;
}
