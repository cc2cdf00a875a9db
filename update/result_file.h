// The result file "FWoutput.txt" that the calling program reads back.
#pragma once

#include <string>

class CDataFileWriter {
public:
    // Writes `text` as the whole content of `fileName` in the data folder.
    // Reports nothing; a write that fails leaves no file behind rather than a
    // cut one the calling program would misread.
    void WriteText(std::string fileName, std::string text);
};

inline constexpr char kResultFileName[] = "FWoutput.txt";
