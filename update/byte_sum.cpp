#include "update/byte_sum.h"

#include <algorithm>
#include <vector>

namespace {
constexpr std::size_t kSumBlockSize = 64 * 1024;
}

std::uint32_t AddBytes(std::uint32_t sum, const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

bool SumFile(platform::IInputFile& file, std::uint64_t length, std::int32_t& sum) {
    std::vector<unsigned char> block(kSumBlockSize);
    std::uint32_t total = 0;
    std::uint64_t done = 0;
    while (done < length) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
        const std::size_t got = file.Read(block.data(), wanted);
        if (got == 0) return false;
        total = AddBytes(total, block.data(), got);
        done += got;
    }
    sum = static_cast<std::int32_t>(total);
    return true;
}
