// The CRC-32 (IEEE 802.3) of a file's bytes as they are read: an
// order-sensitive check that two passes through a file read the same bytes,
// at the speed of the page cache (libgcrypt computes it with the processor's
// carry-less multiplication). Unlike the byte sum, it tells bytes swapped in
// place apart. It is no defence against someone who chooses the bytes with
// the check in mind: that is what the SHA-256 of a checked file is for.
//
// One object per pass, used by one thread at a time; blocks on nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class Crc32 {
public:
    Crc32();
    ~Crc32();
    Crc32(const Crc32&) = delete;
    Crc32& operator=(const Crc32&) = delete;

    void Add(const unsigned char* bytes, std::size_t count);
    // Once, after the last Add().
    std::uint32_t Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
