// The administrator's commands on the process's own standard streams.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "app/printer_commands.h"

class ConsoleTerminal : public ITerminal {
public:
    ConsoleTerminal(std::FILE* input, std::FILE* output, std::FILE* errors)
        : m_input(input), m_output(output), m_errors(errors) {}

    void Out(const std::string& text) override;
    void Err(const std::string& text) override;
    // The question goes to standard error, so standard output stays what
    // the command produced (a script may capture it).
    bool Confirm(const std::string& question) override;
    bool OutputIsTerminal() override;
    bool InputIsTerminal() override;
    bool ErrorIsTerminal() override;
    std::optional<int> ErrorColumns() override;

    // The error (errno) of the first write to standard output that did not
    // get out whole (a full disk, a closed stream); 0 when none failed.
    int OutputError() const { return m_outputError; }

private:
    std::FILE* m_input;
    std::FILE* m_output;
    std::FILE* m_errors;
    int m_outputError = 0;
};
