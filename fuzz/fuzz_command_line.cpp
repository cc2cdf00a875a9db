// The command line: any words, as the calling program, a person or a
// script may pass them. Words are the input split at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/support/sim_world.h"
#include "main/command_line.h"

namespace {

// More words add nothing a few do not show, and take the parser's time.
constexpr std::size_t kMaxWords = 24;

bool IsCommandName(const std::string& word) {
    for (const char* name : kCommandNames) {
        if (word == name) return true;
    }
    return word == "help";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzing::Broken;
    std::vector<std::string> words{"tessivon-updater"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() <= kMaxWords; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (words.size() <= kMaxWords) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());

    std::ostringstream out, err;
    const CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);

    if (line.exitCode != -1 && line.exitCode != 0 && line.exitCode != 2) {
        Broken("a command line ends with help (0), as wrong (2) or not at all");
    }
    if (line.exitCode == 2 && err.str().empty()) Broken("a wrong command line is explained");
    bool optionLike = false, commandNamed = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        optionLike = optionLike || (!words[i].empty() && words[i][0] == '-');
        commandNamed = commandNamed || IsCommandName(words[i]);
    }
    // The calling program's stray words never stop the hand-off flow, but
    // for a person's mistyped command, which is refused with a suggestion
    // of a command (or of --help).
    const std::string said = err.str();
    bool suggested = false;
    std::vector<std::string> meant(std::begin(kCommandNames), std::end(kCommandNames));
    meant.push_back("--help");
    for (const std::string& one : meant) {
        suggested = suggested || (line.exitCode == 2 &&
                                  said.find("did you mean \"" + one + "\"") != std::string::npos);
    }
    if (!optionLike && !commandNamed && !suggested &&
        (line.exitCode != -1 || line.command != Command::kHandOff)) {
        Broken("words that are neither options nor commands change nothing");
    }
    bool helpNamed = false;
    for (std::size_t i = 1; i < words.size(); ++i) helpNamed = helpNamed || words[i] == "help";
    if (line.exitCode == 0 && !optionLike && !helpNamed) {
        Broken("help is printed only when asked for");
    }
    if (line.exitCode != -1) return 0;

    if (line.console && line.gui) Broken("--console and --gui exclude each other");
    if (line.command != Command::kHandOff && !commandNamed)
        Broken("a command runs only when named");
    if (line.command == Command::kUpdate) {
        if (!ForeignPathProblem(line.firmwareFile).empty()) {
            Broken("a firmware path is taken only as the name it reads as");
        }
    }
    if (line.command == Command::kHandOff &&
        (line.listJson || line.historyJson || line.checkJson)) {
        Broken("a command's option belongs to its command");
    }
    return 0;
}
