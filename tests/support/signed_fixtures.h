// The files that minisign made for the tests at build time (keys, signed
// firmware, a signed catalog: see make-signed-firmware.sh), read whole.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace testing_support {

inline std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(TESSIVON_SIGNED_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testing_support
