// The tally against its plain definition: the sum adds every byte as 0 to
// 255, wrapping at 32 bits; each of the four lanes is the CRC-32C, bit by
// bit, of the bytes dealt to it, eight at a time in turn. The lengths
// straddle the runs of 32, the steps of 128 and the fold every 8192 bytes;
// all-0xFF data fills every lane of the sum to the top.
#include "update/byte_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

std::uint32_t PlainCrc32c(std::uint32_t crc, unsigned char byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0x82F63B78u : 0u);
    return crc;
}

ByteTally PlainTally(ByteTally tally, const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++tally.count) {
        tally.sum += bytes[i];
        std::uint32_t& lane = tally.lanes[(tally.count / 8) % 4];
        lane = PlainCrc32c(lane, bytes[i]);
    }
    return tally;
}

std::vector<unsigned char> Mixed(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    return bytes;
}

TEST(ByteSumTest, TheReferenceIsCrc32c) {
    const std::string check = "123456789";
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : check) crc = PlainCrc32c(crc, static_cast<unsigned char>(c));
    EXPECT_EQ(crc ^ 0xFFFFFFFFu, 0xE3069283u);  // the check value of CRC-32C
}

// Every form this processor runs is checked, not only the one a run picks,
// from a tally that already stands anywhere within a run.
TEST(ByteSumTest, EveryFormEqualsThePlainTallyForEveryShape) {
    const std::vector<unsigned char> ones(40000, 0xFF);
    const std::vector<unsigned char> mixed = Mixed(40000);
    const std::size_t lengths[] = {0,   1,   7,   31,   32,   33,   63,        64,   127,
                                   128, 129, 191, 8191, 8192, 8193, 16384 + 5, 39000};
    const std::vector<ByteSumForm> forms = ByteSumForms();
    ASSERT_FALSE(forms.empty());
    for (const ByteSumForm& form : forms) {
        for (const auto* data : {&ones, &mixed}) {
            for (std::size_t length : lengths) {
                for (std::size_t offset : {0u, 1u, 3u, 12u, 29u}) {  // unaligned, mid-lane
                    ByteTally start;
                    start.sum = 0xFFFFFF00u;
                    start = PlainTally(start, data->data() + 900, offset);  // stands mid-run
                    ByteTally tally = start;
                    form.add(tally, data->data() + offset, length);
                    EXPECT_EQ(tally, PlainTally(start, data->data() + offset, length))
                        << form.name << ", length " << length << ", offset " << offset;
                }
            }
        }
    }
}

// A file read in pieces of any size tallies as one read whole; reads return
// what they return.
TEST(ByteSumTest, PiecesOfAnySizeTallyAsOne) {
    const std::vector<unsigned char> bytes = Mixed(20000);
    ByteTally whole;
    AddBytes(whole, bytes.data(), bytes.size());
    for (std::size_t piece : {1u, 5u, 31u, 33u, 127u, 4099u}) {
        ByteTally pieces;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            AddBytes(pieces, bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        EXPECT_EQ(pieces, whole) << "pieces of " << piece;
    }
}

// What the byte sum cannot see, the lanes do: bytes swapped within one word,
// within one lane across runs, and between lanes; two swaps that undo each
// other's weight in a position-weighted sum.
TEST(ByteSumTest, SwappedBytesKeepTheSumButNotTheTally) {
    const std::vector<unsigned char> original = Mixed(10000);
    ByteTally before;
    AddBytes(before, original.data(), original.size());
    const std::vector<std::vector<std::pair<std::size_t, std::size_t>>> swaps = {
        {{0, 1}},          // within one word
        {{3, 3 + 32}},     // the same lane, the next run
        {{5, 13}},         // two lanes
        {{9000, 9999}},    // the tail after the last whole step
        {{0, 1}, {2, 3}},  // (a, b, c, d) to (b, a, d, c)
    };
    for (const auto& swapList : swaps) {
        std::vector<unsigned char> swapped = original;
        for (const auto& swap : swapList) {
            ASSERT_NE(swapped[swap.first], swapped[swap.second]);
            std::swap(swapped[swap.first], swapped[swap.second]);
        }
        ByteTally after;
        AddBytes(after, swapped.data(), swapped.size());
        EXPECT_EQ(after.sum, before.sum);
        EXPECT_NE(after, before) << "swapped at " << swapList.front().first;
    }
}

}  // namespace
