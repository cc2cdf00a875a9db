// The libgcrypt functions this program calls, reached through one table.
// On Linux the library is opened at its first use, not at start-up: most
// runs send no firmware and check no key (list, history, the dialog until
// "Update"), and loading it with libgpg-error cost those runs a share of
// their start. A Windows program has it linked in.
#pragma once

#include <gcrypt.h>

#include <optional>
#include <string>

struct Libgcrypt {
    decltype(&gcry_md_open) mdOpen = nullptr;
    decltype(&gcry_md_write) mdWrite = nullptr;
    decltype(&gcry_md_read) mdRead = nullptr;
    decltype(&gcry_md_close) mdClose = nullptr;
    decltype(&gcry_md_get_algo_dlen) mdDigestLength = nullptr;
    decltype(&gcry_sexp_build) sexpBuild = nullptr;
    decltype(&gcry_sexp_release) sexpRelease = nullptr;
    decltype(&gcry_pk_verify) pkVerify = nullptr;
    // Plain multi-precision arithmetic, to judge a public key before the
    // curve code is shown it.
    decltype(&gcry_mpi_scan) mpiScan = nullptr;
    decltype(&gcry_mpi_new) mpiNew = nullptr;
    decltype(&gcry_mpi_release) mpiRelease = nullptr;
    decltype(&gcry_mpi_set_ui) mpiSetUi = nullptr;
    decltype(&gcry_mpi_addm) mpiAddm = nullptr;
    decltype(&gcry_mpi_subm) mpiSubm = nullptr;
    decltype(&gcry_mpi_mulm) mpiMulm = nullptr;
    decltype(&gcry_mpi_powm) mpiPowm = nullptr;
    decltype(&gcry_mpi_cmp) mpiCmp = nullptr;
    decltype(&gcry_mpi_cmp_ui) mpiCmpUi = nullptr;
};

// The library's functions, the library initialised; nothing when it cannot
// be opened or lacks one of them, and then `problem` (when given) says why.
// Once opened, the library stays until the program ends, so the table stays
// good; a later call finds it already open and initialised. libgcrypt must
// be initialised by one thread before others use it: a program that hashes
// or checks on several threads calls this once before it starts them.
std::optional<Libgcrypt> OpenLibgcrypt(std::string* problem = nullptr);
