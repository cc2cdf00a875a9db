// The project's own files as the tests read them (documentation, manual
// page, scripts), by their path in the source tree; empty when missing.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

inline std::string ReadSource(const std::string& path) {
    std::ifstream file(std::string(TESSIVON_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace testing_support
