// The libgcrypt functions this program calls, reached through one table.
// On Linux the library is opened at its first use, not at start-up: most
// runs check no signature and hash nothing (a byte sum, the history, a
// simulated printer), and loading it with libgpg-error cost those runs a
// share of their start. A Windows program has it linked in.
#pragma once

#include <gcrypt.h>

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
};

// The library, initialised; nullptr when it cannot be opened or lacks one of
// the functions above, and then `problem` (when given) says why. The first
// call opens and initialises it, and calls from other threads wait for that,
// so attempts running side by side may each be the first. It stays open
// until the program ends.
const Libgcrypt* UseLibgcrypt(std::string* problem = nullptr);
