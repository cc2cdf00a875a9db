// The byte sum against the plain definition: every byte added as 0 to 255,
// wrapping at 32 bits. The lengths straddle the sum's runs of 32 bytes and
// its fold every 8192 bytes; all-0xFF data fills every lane to the top.
#include "update/byte_sum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::uint32_t PlainSum(std::uint32_t sum, const std::vector<unsigned char>& bytes,
                       std::size_t offset, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) sum += bytes[offset + i];
    return sum;
}

TEST(ByteSumTest, EqualsThePlainSumForEveryShape) {
    std::vector<unsigned char> ones(40000, 0xFF);
    std::vector<unsigned char> mixed(40000);
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = static_cast<unsigned char>(i * 131 + 7);
    const std::size_t lengths[] = {0, 1, 7, 31, 32, 33, 63, 64, 8191, 8192, 8193, 16384 + 5, 39000};
    for (const auto* data : {&ones, &mixed}) {
        for (std::size_t length : lengths) {
            for (std::size_t offset : {0u, 1u, 3u}) {  // unaligned starts too
                EXPECT_EQ(AddBytes(0xFFFFFF00u, data->data() + offset, length),
                          PlainSum(0xFFFFFF00u, *data, offset, length))
                    << "length " << length << ", offset " << offset;
            }
        }
    }
}

}  // namespace
