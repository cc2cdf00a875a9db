// The byte sum against the plain definition: every byte added as 0 to 255,
// wrapping at 32 bits. The lengths straddle the runs of 32, 64 and 128 bytes
// and the fold every 8192 bytes; all-0xFF data fills every lane to the top.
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

// Every form this processor runs is checked, not only the one a run picks.
TEST(ByteSumTest, EveryFormEqualsThePlainSumForEveryShape) {
    std::vector<unsigned char> ones(40000, 0xFF);
    std::vector<unsigned char> mixed(40000);
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = static_cast<unsigned char>(i * 131 + 7);
    const std::size_t lengths[] = {0,   1,   7,   31,   32,   33,   63,        64,   127,
                                   128, 129, 191, 8191, 8192, 8193, 16384 + 5, 39000};
    const std::vector<ByteSumForm> forms = ByteSumForms();
    ASSERT_FALSE(forms.empty());
    for (const ByteSumForm& form : forms) {
        for (const auto* data : {&ones, &mixed}) {
            for (std::size_t length : lengths) {
                for (std::size_t offset : {0u, 1u, 3u}) {  // unaligned starts too
                    EXPECT_EQ(form.add(0xFFFFFF00u, data->data() + offset, length),
                              PlainSum(0xFFFFFF00u, *data, offset, length))
                        << form.name << ", length " << length << ", offset " << offset;
                }
            }
        }
    }
    EXPECT_EQ(AddBytes(7, mixed.data(), mixed.size()), PlainSum(7, mixed, 0, mixed.size()));
}

}  // namespace
