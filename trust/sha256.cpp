/*
 * Computes SHA-256 through the table of libgcrypt functions. The constructor opens the library and
 * a digest handle or throws, so the other methods use the handle without checking it. Add() feeds
 * that handle, and FinishHex() reads the result out of it; the state closes it on destruction.
 */
#include "trust/sha256.h"

#include <gcrypt.h>

#include <stdexcept>

#include "trust/libgcrypt.h"

struct Sha256::State {
    Libgcrypt library;
    gcry_md_hd_t handle = nullptr;
    explicit State(const Libgcrypt& opened) : library(opened) {}
    ~State() {
        if (handle != nullptr) library.mdClose(handle);
    }
};

namespace {

Libgcrypt OpenedLibrary() {
    std::string problem;
    const std::optional<Libgcrypt> library = OpenLibgcrypt(&problem);
    if (!library) throw std::runtime_error("SHA-256 cannot be computed: " + problem);
    return *library;
}

}  // namespace

Sha256::Sha256() : m_state(std::make_unique<State>(OpenedLibrary())) {
    // Only fails when the library lacks the algorithm or memory: nothing a
    // caller could go on without.
    if (m_state->library.mdOpen(&m_state->handle, GCRY_MD_SHA256, 0) != 0) {
        // m_state is already built, so its destructor runs when this throws; a null handle keeps
        // it from closing anything.
        m_state->handle = nullptr;
        throw std::runtime_error("libgcrypt cannot compute SHA-256");
    }
}

Sha256::~Sha256() = default;

void Sha256::Add(const unsigned char* bytes, std::size_t count) {
    m_state->library.mdWrite(m_state->handle, bytes, count);
}

std::string Sha256::FinishHex() {
    // Reading ends the hash, and the digest lies in memory owned by the handle, so it is copied
    // out as text here.
    const unsigned char* digest = m_state->library.mdRead(m_state->handle, GCRY_MD_SHA256);
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < m_state->library.mdDigestLength(GCRY_MD_SHA256); ++i) {
        // High half first: the byte 0xA3 becomes "a3".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}
