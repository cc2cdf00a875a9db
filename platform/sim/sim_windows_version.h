// The Windows version as a test sets it, for the Windows printer directory.
#pragma once

#include "platform/windows/windows_version.h"

namespace platform::sim {

class SimWindowsVersion : public windows::IWindowsVersion {
public:
    bool ntFamily = true;

    bool IsNtFamily() override {
        ++m_questions;
        return ntFamily;
    }
    // How often the question was asked.
    int Questions() const { return m_questions; }

private:
    int m_questions = 0;
};

}  // namespace platform::sim
