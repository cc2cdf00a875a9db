#include "app/command_documents.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace {

using nlohmann::json;

// Names and versions may hold anything: a document stays valid.
std::string Dump(const json& document) {
    return document.dump(2, ' ', false, json::error_handler_t::replace);
}

json TextOrNull(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// The trust fields of an update, only where trust in firmware is
// configured, so that other documents read as they always did.
json WithTrustFields(json document, const HistoryEntry& entry) {
    for (const auto& [name, text] :
         {std::pair<const char*, const std::string*>{"reason_code", &entry.reasonCode},
          {"signature", &entry.signature},
          {"signature_key_id", &entry.signatureKeyId},
          {"trusted_comment", &entry.trustedComment}}) {
        if (!text->empty()) document[name] = *text;
    }
    return document;
}

}  // namespace

std::string UpdateDocument(const HistoryEntry& entry, const std::string& outcome,
                           const std::string& reason, int exitCode, std::optional<bool> verified) {
    const json document{{"printer", entry.printerName},
                        {"serial", entry.serial},
                        {"version_before", entry.versionBefore},
                        {"version_offered", entry.versionOffered},
                        {"firmware_file", entry.firmwareFile},
                        {"firmware_size", entry.firmwareSize},
                        {"byte_sum", entry.byteSum},
                        {"bytes_sent", entry.bytesSent},
                        {"outcome", outcome},
                        {"reason", reason},
                        {"duration_ms", entry.durationMs},
                        {"verified_version", TextOrNull(entry.verifiedVersion)},
                        {"verified", verified ? json(*verified) : json(nullptr)},
                        {"exit_code", exitCode}};
    return Dump(WithTrustFields(document, entry)) + "\n";
}

std::string PrinterListDocument(const std::vector<PrinterReport>& printers) {
    json list = json::array();
    for (const PrinterReport& printer : printers) {
        list.push_back({{"serial", printer.serial},
                        {"name", printer.hasName ? json(printer.name) : nullptr},
                        {"product_id", printer.productId},
                        {"openable", printer.openable},
                        {"state", printer.state},
                        {"version", TextOrNull(printer.version)}});
    }
    return Dump({{"printers", list}}) + "\n";
}

std::optional<std::string> HistoryDocument::Entry(const HistoryEntry& entry) {
    // The history's own line format, so both read alike.
    const json value = json::parse(HistoryLine(entry), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    std::string piece = m_entries == 0 ? "\n    " : ",\n    ";
    for (const char c : Dump(value)) {
        piece += c;
        if (c == '\n') piece += "    ";
    }
    ++m_entries;
    return piece;
}
