#include "update/byte_sum.h"

#include <algorithm>

// The vector forms need SSE2 (every x86-64 has it) and a compiler that can
// build a function for AVX2 alone and ask the processor whether it has it.
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TESSIVON_X86_SUMS 1
#include <immintrin.h>
#endif

namespace {

// Runs of 32 bytes go into 32 lanes of 16 bits, a fixed shape the compiler
// turns into vector additions; the lanes are folded into the sum before they
// can overflow (256 runs add at most 256 * 255 = 65280 to a lane). A plain
// loop of byte additions is slower than reading the file. The vector forms
// below leave it at most one run and the last bytes.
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

#if defined(TESSIVON_X86_SUMS)
// PSADBW adds eight bytes into a 64-bit lane in one instruction; four
// accumulators keep the additions independent of each other. A lane cannot
// overflow before 2^56 bytes, and only the low 32 bits of the total matter.
// Twice as fast as the 16-bit lanes, which took a fifth of a whole simulated
// update.
std::uint32_t AddBytesSse2(std::uint32_t sum, const unsigned char* bytes, std::size_t count) {
    constexpr std::size_t kStep = 64;
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes[4] = {zero, zero, zero, zero};
    std::size_t i = 0;
    for (; count - i >= kStep; i += kStep) {
        for (int k = 0; k < 4; ++k) {
            const __m128i run =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16 * k));
            lanes[k] = _mm_add_epi64(lanes[k], _mm_sad_epu8(run, zero));
        }
    }
    const __m128i both =
        _mm_add_epi64(_mm_add_epi64(lanes[0], lanes[1]), _mm_add_epi64(lanes[2], lanes[3]));
    sum += static_cast<std::uint32_t>(_mm_cvtsi128_si32(both)) +
           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(both, both)));
    return AddRuns(sum, bytes + i, count - i);
}

// The same with 32-byte registers, for processors that have them: the sum
// of a block read from the page cache then takes half the time again.
__attribute__((target("avx2"))) std::uint32_t AddBytesAvx2(std::uint32_t sum,
                                                           const unsigned char* bytes,
                                                           std::size_t count) {
    constexpr std::size_t kStep = 128;
    const __m256i zero = _mm256_setzero_si256();
    __m256i lanes[4] = {zero, zero, zero, zero};
    std::size_t i = 0;
    for (; count - i >= kStep; i += kStep) {
        for (int k = 0; k < 4; ++k) {
            const __m256i run =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32 * k));
            lanes[k] = _mm256_add_epi64(lanes[k], _mm256_sad_epu8(run, zero));
        }
    }
    const __m256i all = _mm256_add_epi64(_mm256_add_epi64(lanes[0], lanes[1]),
                                         _mm256_add_epi64(lanes[2], lanes[3]));
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    sum += static_cast<std::uint32_t>(_mm_cvtsi128_si32(half)) +
           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half)));
    return AddBytesSse2(sum, bytes + i, count - i);
}
#endif

// The fastest form this processor has. Asking costs a load of what the
// runtime learnt of the processor at start, nothing beside a block's sum.
AddBytesFunction FastestForm() {
#if defined(TESSIVON_X86_SUMS)
    return __builtin_cpu_supports("avx2") ? AddBytesAvx2 : AddBytesSse2;
#else
    return AddRuns;
#endif
}

}  // namespace

std::vector<ByteSumForm> ByteSumForms() {
    std::vector<ByteSumForm> forms{{"portable", AddRuns}};
#if defined(TESSIVON_X86_SUMS)
    forms.push_back({"sse2", AddBytesSse2});
    if (__builtin_cpu_supports("avx2")) forms.push_back({"avx2", AddBytesAvx2});
#endif
    return forms;
}

std::uint32_t AddBytes(std::uint32_t sum, const unsigned char* bytes, std::size_t count) {
    return FastestForm()(sum, bytes, count);
}

tessivon::Result<std::int32_t> SumFile(platform::IInputFile& file, std::uint64_t length,
                                       PageBuffer& block) {
    block.Reserve(kSumBlockSize);
    std::uint32_t total = 0;
    std::uint64_t done = 0;
    while (done < length) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.Size(), length - done));
        tessivon::Result<std::size_t> read = file.Read(block.Data(), wanted);
        if (!read) return read.GetError();
        const std::size_t got = read.Value();
        if (got == 0) {
            return tessivon::Error(tessivon::ErrorKind::kFailed, "the file ended early");
        }
        total = AddBytes(total, block.Data(), got);
        done += got;
    }
    return static_cast<std::int32_t>(total);
}
