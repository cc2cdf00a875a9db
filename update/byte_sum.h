// The byte sum the printer's checksum is compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/page_buffer.h"
#include "platform/files.h"

// Adds each byte as a value from 0 to 255 to `sum`, wrapping at 32 bits.
using AddBytesFunction = std::uint32_t (*)(std::uint32_t sum, const unsigned char* bytes,
                                           std::size_t count);

// One way of computing that sum; each gives the same result.
struct ByteSumForm {
    const char* name;
    AddBytesFunction add;
};

// The forms this processor can run, the fastest last: a portable one, and on
// x86 the vector forms the processor has.
std::vector<ByteSumForm> ByteSumForms();

// The byte sum through the fastest form this processor has.
std::uint32_t AddBytes(std::uint32_t sum, const unsigned char* bytes, std::size_t count);

// The size of the blocks a file is summed in, as cat reads.
inline constexpr std::size_t kSumBlockSize = 128 * 1024;

// The byte sum of the next `length` bytes of `file`, read through `block` a
// block at a time, as the signed 32-bit value the printer reports. Fails when
// the file ends before `length` bytes (kFailed) or cannot be read.
tessivon::Result<std::int32_t> SumFile(platform::IInputFile& file, std::uint64_t length,
                                       PageBuffer& block);
