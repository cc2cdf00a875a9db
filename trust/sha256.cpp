#include "trust/sha256.h"

#include <gcrypt.h>

#include <stdexcept>

#include "trust/libgcrypt.h"

struct Sha256::State {
    gcry_md_hd_t handle = nullptr;
    ~State() {
        if (handle != nullptr) gcry_md_close(handle);
    }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    PrepareLibgcrypt();
    // Only fails when the library lacks the algorithm or memory: nothing a
    // caller could go on without.
    if (gcry_md_open(&m_state->handle, GCRY_MD_SHA256, 0) != 0) {
        m_state->handle = nullptr;
        throw std::runtime_error("libgcrypt cannot compute SHA-256");
    }
}

Sha256::~Sha256() = default;

void Sha256::Add(const unsigned char* bytes, std::size_t count) {
    gcry_md_write(m_state->handle, bytes, count);
}

std::string Sha256::FinishHex() {
    const unsigned char* digest = gcry_md_read(m_state->handle, GCRY_MD_SHA256);
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < gcry_md_get_algo_dlen(GCRY_MD_SHA256); ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}
