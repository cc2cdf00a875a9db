/*
 * Turns history entries and printer reports into the JSON documents that scripts read. The update
 * and printer list documents are built whole and end with a line break, while the history comes
 * out piece by piece, with a counter shared between calls that decides the separator. All text
 * leaves through one dump function.
 */
#include "app/command_documents.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace {

using nlohmann::json;

// Names and versions may hold anything: a document stays valid.
std::string Dump(const json& document) {
    // Bytes that are not valid UTF-8 are written as the replacement character; the library's
    // default would throw.
    return document.dump(2, ' ', false, json::error_handler_t::replace);
}

// An optional that holds "" stays "", unlike the plain string overload below, which makes it null.
json TextOrNull(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Empty is unknown: null, so that a script need not tell "" apart.
json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// The trust fields of an update, only where trust in firmware is
// configured, so that other documents read as they always did.
json WithTrustFields(json document, const HistoryEntry& entry) {
    for (const auto& [name, text] :
         {std::pair<const char*, const std::string*>{"signature", &entry.signature},
          {"signature_key_id", &entry.signatureKeyId},
          {"trusted_comment", &entry.trustedComment}}) {
        // An empty field is left out altogether, not written as null as elsewhere in the document.
        if (!text->empty()) document[name] = *text;
    }
    return document;
}

}  // namespace

// Outcome, reason and reason code come from the arguments, not from the fields of the entry; the
// cause code does come from the entry. The verified flag has three states: true, false, and null
// when no value was given.
std::string UpdateDocument(const HistoryEntry& entry, const std::string& outcome,
                           const std::string& reasonCode, const std::string& reason, int exitCode,
                           std::optional<bool> verified) {
    const json document{{"format", kDocumentFormat},
                        {"printer", entry.printerName},
                        {"serial", TextOrNull(entry.serial)},
                        {"version_before", TextOrNull(entry.versionBefore)},
                        {"version_offered", entry.versionOffered},
                        {"firmware_file", entry.firmwareFile},
                        {"firmware_size", entry.firmwareSize},
                        {"byte_sum", entry.byteSum},
                        {"bytes_sent", entry.bytesSent},
                        {"outcome", outcome},
                        {"reason_code", reasonCode},
                        {"cause_code", TextOrNull(entry.causeCode)},
                        {"reason", TextOrNull(reason)},
                        {"duration_ms", entry.durationMs},
                        {"verified_version", TextOrNull(entry.verifiedVersion)},
                        {"verified", verified ? json(*verified) : json(nullptr)},
                        {"exit_code", exitCode}};
    return Dump(WithTrustFields(document, entry)) + "\n";
}

// No printers gives an empty array, not null. A printer whose name is known but empty keeps "", as
// hasName decides and not the text.
std::string PrinterListDocument(const std::vector<PrinterReport>& printers) {
    json list = json::array();
    for (const PrinterReport& printer : printers) {
        list.push_back({{"serial", TextOrNull(printer.serial)},
                        {"name", printer.hasName ? json(printer.name) : nullptr},
                        {"product_id", TextOrNull(printer.productId)},
                        {"openable", printer.openable},
                        {"state", printer.state},
                        {"version", TextOrNull(printer.version)}});
    }
    return Dump({{"format", kDocumentFormat}, {"printers", list}}) + "\n";
}

std::optional<std::string> HistoryDocument::Entry(const HistoryEntry& entry) {
    // The history's own line format, so both read alike.
    json value = json::parse(HistoryLine(entry), nullptr, /*allow_exceptions=*/false);
    // Returns before the counter moves, so a skipped entry leaves no stray comma in front of the
    // next one.
    if (value.is_discarded()) return std::nullopt;
    // The line keeps "" where nothing is known; the document says null.
    for (const char* name : {"serial", "version_before", "reason", "reason_code"}) {
        // The test for the key comes first because indexing a missing key would add it.
        if (value.contains(name) && value[name] == "") value[name] = nullptr;
    }
    std::string piece = m_entries == 0 ? "\n    " : ",\n    ";
    // Shifts each further line by four spaces to sit inside the enclosing array: a field dumped at
    // two spaces ends up at six. Line breaks inside strings are escaped by the dump, so the ones
    // met here are layout.
    for (const char c : Dump(value)) {
        piece += c;
        if (c == '\n') piece += "    ";
    }
    ++m_entries;
    return piece;
}
