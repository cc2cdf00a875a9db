// Firmware files for the benchmarks: the file named by an environment
// variable (bench/run-bench.sh passes the same file it hands to coreutils),
// or one made once in the temporary folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench_support {

inline std::filesystem::path FirmwareFile(const char* variable, std::uint64_t defaultBytes) {
    if (const char* given = std::getenv(variable); given != nullptr && *given != '\0') {
        return given;
    }
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("tessivon-bench-" + std::to_string(defaultBytes) + ".bin");
    std::error_code error;
    if (std::filesystem::file_size(path, error) != defaultBytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::uint32_t state = 12345;
        std::string block(1 << 16, '\0');
        for (std::uint64_t done = 0; done < defaultBytes; done += block.size()) {
            for (char& c : block) {
                state = state * 1664525u + 1013904223u;
                c = static_cast<char>(state >> 24);
            }
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(
                                        block.size(), defaultBytes - done)));
        }
    }
    return path;
}

}  // namespace bench_support
