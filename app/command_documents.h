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

// The document of `update`: the attempt as `entry` tells it, with the
// outcome and reason given (an attempt that never began has no history
// outcome of its own). `verified` is nothing when no verification was asked.
std::string UpdateDocument(const HistoryEntry& entry, const std::string& outcome,
                           const std::string& reason, int exitCode, std::optional<bool> verified);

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
    std::string Closing() const { return m_entries == 0 ? "]\n}\n" : "\n  ]\n}\n"; }

private:
    std::uint64_t m_entries = 0;
};
