// The JSON documents of the administrator's commands (`--json`): one
// document on standard output per command, valid whatever names and
// versions hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/printer_lookup.h"
#include "update/history.h"

// The version of the documents' layout (the "format" field): a script can
// tell a layout it does not know. Fields are only ever added within one.
inline constexpr int kDocumentFormat = 1;

// The outcome of an `update` that found no printer to open (the others are
// the history's outcomes).
inline constexpr char kDocumentNoPrinter[] = "no-printer";

// The document of `update`: the attempt as `entry` tells it, with the
// outcome, reason code (update/reason_codes.h) and reason given (an attempt
// that never began has no history outcome of its own). `verified` is nothing
// when no verification was asked. What is not known is null, never "".
std::string UpdateDocument(const HistoryEntry& entry, const std::string& outcome,
                           const std::string& reasonCode, const std::string& reason, int exitCode,
                           std::optional<bool> verified);

// The document of `list`.
std::string PrinterListDocument(const std::vector<PrinterReport>& printers);

// The document of `history`, written one entry at a time: the history may
// be of any size. The pieces put together are the document a whole dump
// makes.
class HistoryDocument {
public:
    std::string Opening() const { return "{\n  \"entries\": ["; }
    // The entry's piece; nothing for an entry that makes no JSON.
    std::optional<std::string> Entry(const HistoryEntry& entry);
    std::string Closing() const {
        return std::string(m_entries == 0 ? "]" : "\n  ]") +
               ",\n  \"format\": " + std::to_string(kDocumentFormat) + "\n}\n";
    }

private:
    std::uint64_t m_entries = 0;
};
