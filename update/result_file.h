// The result file "FWoutput.txt" that the calling program reads back.
#pragma once

#include <string>

class CDataFileWriter {
public:
    // Writes `text` as the whole content of `fileName` in the data folder,
    // replacing what was there at once (never through a link). Reports
    // nothing; a write that fails leaves the earlier file, or none, rather
    // than a cut one the calling program would misread.
    void WriteText(std::string fileName, std::string text);
};

inline constexpr char kResultFileName[] = "FWoutput.txt";
