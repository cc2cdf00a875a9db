// The byte sum of the "Update" command, with the check of its order: in
// memory, and over a whole file read through the program's file layer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/portable/std_file_system.h"
#include "update/byte_sum.h"

namespace {

// Measures the sum alone, with the block filled before the timed loop.
void BM_AddBytesInMemory(benchmark::State& state) {
    std::vector<unsigned char> block(static_cast<std::size_t>(state.range(0)));
    // 131 is odd, so the low byte takes all 256 values before it repeats; index 2 gives 262,
    // stored as 6.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131);
    for (auto _ : state) {
        // A fresh tally for each pass keeps one pass from carrying on the sum of the last.
        ByteTally tally;
        AddBytes(tally, block.data(), block.size());
        benchmark::DoNotOptimize(tally);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(block.size()));
}
BENCHMARK(BM_AddBytesInMemory)->Arg(64 * 1024);

// TESSIVON_BENCH_SUM_FILE: the file to sum (default: 64 MiB made once).
void BM_SumFile(benchmark::State& state) {
    // Found or made before the loop, so writing the default file is not timed.
    const std::filesystem::path path =
        bench_support::FirmwareFile("TESSIVON_BENCH_SUM_FILE", 64ull << 20);
    platform::portable::StdFileSystem files(false);
    std::uint64_t bytes = 0;
    // Shared by all passes, so it is not constructed anew in the timed loop.
    PageBuffer block;
    for (auto _ : state) {
        // Opening and asking the length are inside the timing, along with the reading.
        auto opened = files.OpenRead(path.u16string(), platform::ShareMode::kExclusive);
        if (!opened) {
            state.SkipWithError(opened.GetError().Message().c_str());
            // SkipWithError does not leave the function, so the return is needed.
            return;
        }
        platform::IInputFile* file = opened.Value().get();
        const tessivon::Result<std::uint64_t> length = file->Length();
        if (!length) {
            state.SkipWithError(length.GetError().Message().c_str());
            return;
        }
        const tessivon::Result<ByteTally> tally = SumFile(*file, length.Value(), block);
        if (!tally) {
            state.SkipWithError(tally.GetError().Message().c_str());
            return;
        }
        benchmark::DoNotOptimize(tally.Value());
        bytes += length.Value();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SumFile)->Unit(benchmark::kMillisecond);

}  // namespace
