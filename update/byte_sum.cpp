#include "update/byte_sum.h"

#include <algorithm>
#include <cstring>

// The vector forms need SSE2 (every x86-64 has it), the CRC-32C instruction
// of SSE4.2 on 64-bit words, and a compiler that can build a function for
// those alone and ask the processor whether it has them.
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESSIVON_X86_TALLY 1
#include <immintrin.h>
#endif

namespace {

// Runs of 32 bytes go into 32 lanes of 16 bits, a fixed shape the compiler
// turns into vector additions; the lanes are folded into the sum before they
// can overflow (256 runs add at most 256 * 255 = 65280 to a lane). A plain
// loop of byte additions is slower than reading the file.
std::uint32_t AddRuns(std::uint32_t sum, const unsigned char* bytes, std::size_t count) {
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

// The CRC-32C polynomial (Castagnoli), its bits reversed, as the processor's
// instruction and iSCSI use it: the low bit of a byte comes first.
constexpr std::uint32_t kCastagnoli = 0x82F63B78u;

struct CrcTable {
    std::uint32_t entry[256] = {};
};

constexpr CrcTable MakeCrcTable() {
    CrcTable table;
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? kCastagnoli : 0u);
        table.entry[byte] = crc;
    }
    return table;
}

constexpr CrcTable kCrcTable = MakeCrcTable();

// The lane the tally's next byte is dealt to: eight bytes each, in turn.
std::size_t NextLane(const ByteTally& tally) {
    return static_cast<std::size_t>(tally.count >> 3) & 3u;
}

void TallyPortable(ByteTally& tally, const unsigned char* bytes, std::size_t count) {
    tally.sum = AddRuns(tally.sum, bytes, count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t& lane = tally.lanes[NextLane(tally)];
        lane = (lane >> 8) ^ kCrcTable.entry[(lane ^ bytes[i]) & 0xFFu];
        ++tally.count;
    }
}

#if defined(TESSIVON_X86_TALLY)

constexpr std::size_t kRun = 32;    // one byte of eight to each of the four lanes
constexpr std::size_t kStep = 128;  // four runs: what the vector loops take at once

// Byte by byte, from wherever the tally stands: the few bytes before the
// first whole run and after the last whole step of a block.
__attribute__((target("sse4.2"))) void TallyEachByte(ByteTally& tally, const unsigned char* bytes,
                                                     std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t& lane = tally.lanes[NextLane(tally)];
        lane = _mm_crc32_u8(lane, bytes[i]);
        tally.sum += bytes[i];
        ++tally.count;
    }
}

// How many bytes bring the tally to the start of a run.
std::size_t ToNextRun(const ByteTally& tally, std::size_t count) {
    return std::min(static_cast<std::size_t>((kRun - tally.count % kRun) % kRun), count);
}

// One step's sixteen words into the lanes, four independent chains: the
// instruction's latency is hidden behind the next lane's word. A 64-bit word
// read on x86 holds its bytes in the order the CRC takes them.
__attribute__((target("sse4.2"), always_inline)) inline void CrcStep(std::uint64_t (&lanes)[4],
                                                                     const unsigned char* step) {
    for (std::size_t word = 0; word < kStep / 8; ++word) {
        std::uint64_t value;
        std::memcpy(&value, step + 8 * word, sizeof value);
        lanes[word % 4] = _mm_crc32_u64(lanes[word % 4], value);
    }
}

// The sum through PSADBW, which adds eight bytes into a 64-bit lane in one
// instruction (a lane cannot overflow before 2^56 bytes, and only the low 32
// bits of the total matter), and the CRC-32C over the same bytes in the same
// loop: each block is read from memory once, and the CRC costs next to
// nothing beside reading it.
__attribute__((target("sse4.2"))) void TallySse42(ByteTally& tally, const unsigned char* bytes,
                                                  std::size_t count) {
    const std::size_t head = ToNextRun(tally, count);
    TallyEachByte(tally, bytes, head);
    bytes += head;
    count -= head;
    const std::size_t body = count / kStep * kStep;
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[4] = {zero, zero, zero, zero};
    std::uint64_t lanes[4] = {tally.lanes[0], tally.lanes[1], tally.lanes[2], tally.lanes[3]};
    for (std::size_t i = 0; i < body; i += kStep) {
        for (std::size_t k = 0; k < kStep / 16; ++k) {
            const __m128i piece =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16 * k));
            sums[k % 4] = _mm_add_epi64(sums[k % 4], _mm_sad_epu8(piece, zero));
        }
        CrcStep(lanes, bytes + i);
    }
    const __m128i both =
        _mm_add_epi64(_mm_add_epi64(sums[0], sums[1]), _mm_add_epi64(sums[2], sums[3]));
    tally.sum += static_cast<std::uint32_t>(_mm_cvtsi128_si32(both)) +
                 static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(both, both)));
    for (std::size_t k = 0; k < 4; ++k) tally.lanes[k] = static_cast<std::uint32_t>(lanes[k]);
    tally.count += body;
    TallyEachByte(tally, bytes + body, count - body);
}

// The same with 32-byte registers for the sum, for processors that have them.
__attribute__((target("avx2,sse4.2"))) void TallyAvx2(ByteTally& tally, const unsigned char* bytes,
                                                      std::size_t count) {
    const std::size_t head = ToNextRun(tally, count);
    TallyEachByte(tally, bytes, head);
    bytes += head;
    count -= head;
    const std::size_t body = count / kStep * kStep;
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums[4] = {zero, zero, zero, zero};
    std::uint64_t lanes[4] = {tally.lanes[0], tally.lanes[1], tally.lanes[2], tally.lanes[3]};
    for (std::size_t i = 0; i < body; i += kStep) {
        for (std::size_t k = 0; k < kStep / 32; ++k) {
            const __m256i piece =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32 * k));
            sums[k] = _mm256_add_epi64(sums[k], _mm256_sad_epu8(piece, zero));
        }
        CrcStep(lanes, bytes + i);
    }
    const __m256i all =
        _mm256_add_epi64(_mm256_add_epi64(sums[0], sums[1]), _mm256_add_epi64(sums[2], sums[3]));
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    tally.sum += static_cast<std::uint32_t>(_mm_cvtsi128_si32(half)) +
                 static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half)));
    for (std::size_t k = 0; k < 4; ++k) tally.lanes[k] = static_cast<std::uint32_t>(lanes[k]);
    tally.count += body;
    TallyEachByte(tally, bytes + body, count - body);
}

#endif

// The fastest form this processor has. Asking costs a load of what the
// runtime learnt of the processor at start, nothing beside a block's tally.
TallyFunction FastestForm() {
#if defined(TESSIVON_X86_TALLY)
    if (!__builtin_cpu_supports("sse4.2")) return TallyPortable;
    return __builtin_cpu_supports("avx2") ? TallyAvx2 : TallySse42;
#else
    return TallyPortable;
#endif
}

}  // namespace

std::vector<ByteSumForm> ByteSumForms() {
    std::vector<ByteSumForm> forms{{"portable", TallyPortable}};
#if defined(TESSIVON_X86_TALLY)
    if (__builtin_cpu_supports("sse4.2")) {
        forms.push_back({"sse4.2", TallySse42});
        if (__builtin_cpu_supports("avx2")) forms.push_back({"avx2", TallyAvx2});
    }
#endif
    return forms;
}

void AddBytes(ByteTally& tally, const unsigned char* bytes, std::size_t count) {
    FastestForm()(tally, bytes, count);
}

tessivon::Result<ByteTally> SumFile(platform::IInputFile& file, std::uint64_t length,
                                    PageBuffer& block) {
    // No larger than the file: a small firmware needs no block of 128 KiB.
    block.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(kSumBlockSize, length)));
    ByteTally tally;
    while (tally.count < length) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.Size(), length - tally.count));
        tessivon::Result<std::size_t> read = file.Read(block.Data(), wanted);
        if (!read) return read.GetError();
        const std::size_t got = read.Value();
        if (got == 0) {
            return tessivon::Error(tessivon::ErrorKind::kFailed, "the file ended early");
        }
        AddBytes(tally, block.Data(), got);
    }
    return tally;
}
