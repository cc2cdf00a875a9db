/*
 * Computes a CRC-32 through the libgcrypt functions that OpenLibgcrypt() provides. The constructor
 * opens a digest handle or throws, so an object that exists can take bytes through Add() and give
 * the result in Finish(); State closes the handle.
 */
#include "trust/crc32.h"

#include <gcrypt.h>

#include <stdexcept>
#include <string>

#include "trust/libgcrypt.h"

struct Crc32::State {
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
    if (!library) throw std::runtime_error("CRC-32 cannot be computed: " + problem);
    return *library;
}

}  // namespace

Crc32::Crc32() : m_state(std::make_unique<State>(OpenedLibrary())) {
    // Only fails when the library lacks the algorithm or memory: nothing a
    // caller could go on without.
    if (m_state->library.mdOpen(&m_state->handle, GCRY_MD_CRC32, 0) != 0) {
        // m_state is already built, so its destructor runs when this throws; null keeps it from
        // closing a handle that was never opened.
        m_state->handle = nullptr;
        throw std::runtime_error("libgcrypt cannot compute CRC-32");
    }
}

Crc32::~Crc32() = default;

void Crc32::Add(const unsigned char* bytes, std::size_t count) {
    m_state->library.mdWrite(m_state->handle, bytes, count);
}

std::uint32_t Crc32::Finish() {
    // libgcrypt gives the four bytes most significant first.
    const unsigned char* digest = m_state->library.mdRead(m_state->handle, GCRY_MD_CRC32);
    // Bytes 12 34 56 78 (hex) give 0x12345678. The casts come first because a promoted int could
    // overflow when shifted by 24.
    return (static_cast<std::uint32_t>(digest[0]) << 24) |
           (static_cast<std::uint32_t>(digest[1]) << 16) |
           (static_cast<std::uint32_t>(digest[2]) << 8) | static_cast<std::uint32_t>(digest[3]);
}
