// The byte sum the printer's checksum is compared with, and beside it, in the
// same loop over the same bytes, a check of their order.
//
// Free functions and plain values: any thread may call them at once on its
// own tally. SumFile blocks on the file's reads; nothing else blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/page_buffer.h"
#include "platform/files.h"

// What one pass over a file's bytes learnt of them. `sum` adds each byte as a
// value from 0 to 255, wrapping at 32 bits: what the printer reports, blind
// to order. `lanes` follow the order: the bytes of each run of 32 are dealt
// out eight at a time to four lanes, and each lane holds the CRC-32C
// (Castagnoli) of the bytes dealt to it so far. Bytes swapped in place, even
// within one lane, change a lane, so two passes over a file that read the
// same bytes in the same order, and only those, tally alike (as far as a
// check that nobody aims at can tell: bytes chosen to defeat it are what a
// signature's SHA-256 is for). The CRC-32C is computed by one processor
// instruction where there is one, at the speed of reading the file.
struct ByteTally {
    std::uint32_t sum = 0;
    std::array<std::uint32_t, 4> lanes = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    std::uint64_t count = 0;  // bytes so far: where the next one goes

    bool operator==(const ByteTally& other) const {
        return sum == other.sum && lanes == other.lanes && count == other.count;
    }
    bool operator!=(const ByteTally& other) const { return !(*this == other); }
};

// Adds `count` bytes, in order, to `tally`.
using TallyFunction = void (*)(ByteTally& tally, const unsigned char* bytes, std::size_t count);

// One way of tallying; each gives the same result.
struct ByteSumForm {
    const char* name;
    TallyFunction add;
};

// The forms this processor can run, the fastest last: a portable one, and on
// x86 those with the processor's CRC-32C instruction and vector sums.
std::vector<ByteSumForm> ByteSumForms();

// The tally through the fastest form this processor has.
void AddBytes(ByteTally& tally, const unsigned char* bytes, std::size_t count);

// The size of the blocks a file is summed in, as cat reads.
inline constexpr std::size_t kSumBlockSize = 128 * 1024;

// The tally of the next `length` bytes of `file`, read through `block` a
// block at a time; its `sum`, as a signed 32-bit value, is what the printer
// reports. Fails when the file ends before `length` bytes (kFailed) or cannot
// be read.
tessivon::Result<ByteTally> SumFile(platform::IInputFile& file, std::uint64_t length,
                                    PageBuffer& block);
