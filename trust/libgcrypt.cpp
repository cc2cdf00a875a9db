#include "trust/libgcrypt.h"

#include <gcrypt.h>

void PrepareLibgcrypt() {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    gcry_check_version(nullptr);
    // Only public keys and digests are handled: no secure memory is needed.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}
