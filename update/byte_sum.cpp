#include "update/byte_sum.h"

#include <algorithm>

std::uint32_t AddBytes(std::uint32_t sum, const unsigned char* bytes, std::size_t count) {
    // Runs of 32 bytes go into 32 lanes of 16 bits, a fixed shape the
    // compiler turns into vector additions; the lanes are folded into the sum
    // before they can overflow (256 runs add at most 256 * 255 = 65280 to a
    // lane). A plain loop of byte additions is slower than reading the file.
    constexpr std::size_t kLanes = 32;
    constexpr std::size_t kRunsPerFold = 256;
    std::size_t i = 0;
    while (count - i >= kLanes) {
        std::uint16_t lanes[kLanes] = {};
        const std::size_t runs = std::min((count - i) / kLanes, kRunsPerFold);
        for (std::size_t run = 0; run < runs; ++run, i += kLanes) {
            for (std::size_t k = 0; k < kLanes; ++k) {
                lanes[k] = static_cast<std::uint16_t>(lanes[k] + bytes[i + k]);
            }
        }
        std::uint32_t folded = 0;
        for (std::uint16_t lane : lanes) folded += lane;
        sum += folded;
    }
    for (; i < count; ++i) sum += bytes[i];
    return sum;
}

bool SumFile(platform::IInputFile& file, std::uint64_t length, PageBuffer& block,
             std::int32_t& sum) {
    block.Reserve(kSumBlockSize);
    std::uint32_t total = 0;
    std::uint64_t done = 0;
    while (done < length) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.Size(), length - done));
        const std::size_t got = file.Read(block.Data(), wanted);
        if (got == 0) return false;
        total = AddBytes(total, block.Data(), got);
        done += got;
    }
    sum = static_cast<std::int32_t>(total);
    return true;
}
