// The terminal of the administrator's commands, for their tests: what the
// command says is kept, its question is answered as the test wants, and
// which streams are terminals is the test's choice.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/printer_commands.h"

namespace testing_support {

class FakeTerminal : public ITerminal {
public:
    void Out(const std::string& text) override {
        if (beforeOut) beforeOut();
        out += text;
    }
    void Err(const std::string& text) override { err += text; }
    bool Confirm(const std::string& question) override {
        questions.push_back(question);
        if (whileAsked) whileAsked();
        return answer;
    }
    bool OutputIsTerminal() override { return terminal; }
    bool InputIsTerminal() override { return inputTerminal; }
    bool ErrorIsTerminal() override { return terminal; }
    std::optional<int> ErrorColumns() override { return columns; }

    std::string out, err;
    std::vector<std::string> questions;
    std::function<void()> whileAsked;  // runs while the user is asked
    std::function<void()> beforeOut;   // runs before each write to standard output
    bool answer = false;
    bool terminal = false;       // standard output and standard error
    bool inputTerminal = true;   // standard input
    std::optional<int> columns;  // of standard error
};

}  // namespace testing_support
