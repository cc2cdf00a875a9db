/*
 * Keeps one constant row per ending and builds the history's sentence from a row and the facts of
 * the attempt. A caller takes the row from EndingOf, which indexes the table directly, and hands
 * it to AttemptReason, which fills in the placeholders. The table's order is therefore part of its
 * meaning, and it is checked while compiling.
 */
#include "update/attempt_endings.h"

#include <iterator>

#include "update/history.h"
#include "update/reason_codes.h"

namespace {

// For the rows where the file went out whole but the upgrade did not follow; the next constant is
// for those where the transfer itself was stopped.
constexpr char kNotUpgraded[] = "the printer was not upgraded";
constexpr char kUpgradeNotSent[] = "the upgrade command was not sent";
constexpr char kCheckConnection[] =
    "check that the printer is on and its cable is firm, then update again";

using End = AttemptEnd;
using Step = AttemptStep;

// In the order of AttemptEnd: the row of an ending is at its own index.
constexpr AttemptEnding kEndings[] = {
    {End::kUnmet, Step::kPreconditions, kOutcomeRefused, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {End::kTrustUnreadable, Step::kTrust, kOutcomeRefused, kReasonConfigurationInvalid, nullptr,
     "the configuration of trusted firmware cannot be used", nullptr,
     "mend the file named, or ask the administrator to"},
    {End::kSignatureMissing, Step::kTrust, kOutcomeRefused, kReasonSignatureMissing, nullptr,
     "the firmware file {file} has no signature, and one is required", nullptr,
     "put the publisher's signature file beside the firmware"},
    {End::kFileNotOpened, Step::kOpening, kOutcomeRefused, kReasonFirmwareUnreadable, nullptr,
     "cannot open the firmware file {file}", nullptr, nullptr},
    {End::kFileEmpty, Step::kReading, kOutcomeRefused, kReasonFirmwareEmpty, nullptr,
     "the firmware file {file} is empty", nullptr, nullptr},
    {End::kFileTooLarge, Step::kReading, kOutcomeRefused, kReasonFirmwareTooLarge, nullptr,
     "the firmware file {file} is too large (2 GiB or more)", nullptr, nullptr},
    {End::kFileUnreadable, Step::kReading, kOutcomeRefused, kReasonFirmwareUnreadable, nullptr,
     "cannot read the firmware file {file} whole", nullptr, nullptr},
    {End::kSignatureInvalid, Step::kTrust, kOutcomeRefused, kReasonSignatureInvalid, nullptr,
     "the signature of the firmware file {file} is not valid", nullptr,
     "get the firmware and its signature again from the publisher"},
    {End::kSignatureUntrusted, Step::kTrust, kOutcomeRefused, kReasonSignatureUntrusted, nullptr,
     "the signature of the firmware file {file} is not by a trusted key", nullptr, nullptr},
    {End::kCatalogMismatch, Step::kTrust, kOutcomeRefused, kReasonCatalogMismatch, nullptr,
     "the firmware file {file} is not the catalog's", nullptr,
     "get the firmware again from the catalog's publisher"},
    {End::kDeclined, Step::kAsking, kOutcomeCancelled, kReasonDeclined, nullptr,
     "cancelled: nothing was sent", nullptr, nullptr},
    {End::kFileChangedUnsent, Step::kSending, kOutcomeRefused, kReasonFirmwareChanged, nullptr,
     "the firmware file {file} changed after it was summed", kUpgradeNotSent,
     "update again once nothing writes to the file"},
    {End::kFileChanged, Step::kSending, kOutcomeFailed, kReasonFirmwareChanged, nullptr,
     "the firmware file {file} changed after it was summed", kUpgradeNotSent,
     "update again once nothing writes to the file"},
    {End::kBrokeOff, Step::kSending, kOutcomeFailed, kReasonTransferBrokeOff, nullptr,
     "the transfer broke off after {sent} of {size} bytes", kUpgradeNotSent, kCheckConnection},
    {End::kChecksumMismatch, Step::kSending, kOutcomeFailed, kReasonNotConfirmed,
     kCauseChecksumMismatch,
     "the printer reported the checksum {printer-sum}, but the firmware's byte sum is {sum}",
     kNotUpgraded, "update again; if it happens again, the cable or the printer garbles data"},
    {End::kChecksumMissing, Step::kSending, kOutcomeFailed, kReasonNotConfirmed,
     kCauseChecksumMissing, "the printer did not answer the transfer with its checksum",
     kNotUpgraded, kCheckConnection},
    {End::kUpgradeUnsent, Step::kSending, kOutcomeFailed, kReasonNotConfirmed, kCauseUpgradeUnsent,
     "the printer confirmed the checksum, but the upgrade command could not be written",
     kNotUpgraded, kCheckConnection},
    {End::kUpdated, Step::kDone, kOutcomeUpdated, kReasonUpdated, nullptr, nullptr, nullptr,
     nullptr},
};

// The loop catches a row that is out of place or doubled; the last line catches rows missing at
// the end, which the loop alone would not see. With kUpdated at 17 the table must hold 18 rows.
// This counts on kUpdated staying the last enumerator.
constexpr bool InOrder() {
    for (std::size_t i = 0; i < std::size(kEndings); ++i) {
        if (static_cast<std::size_t>(kEndings[i].end) != i) return false;
    }
    return static_cast<std::size_t>(AttemptEnd::kUpdated) + 1 == std::size(kEndings);
}
static_assert(InOrder(), "one row per ending, in the order of AttemptEnd");

// The search goes on behind the inserted value, so a value that itself contains `name` is not
// replaced again without end. `name` must not be empty, since an empty one is found at every
// position.
void ReplaceAll(std::string& text, const std::string& name, const std::string& value) {
    for (std::size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
}

}  // namespace

// The index is not checked at run time: `end` must be a declared enumerator. The row lives as long
// as the program, so the reference may be kept.
const AttemptEnding& EndingOf(AttemptEnd end) { return kEndings[static_cast<std::size_t>(end)]; }

// For kBrokeOff with 4096 of 10000 bytes sent and a reason "timeout", the result is "the transfer
// broke off after 4096 of 10000 bytes: timeout; the upgrade command was not sent". The row's next
// step is left out; whoever shows it takes it from the row.
std::string AttemptReason(const AttemptEnding& ending, const EndingFacts& facts) {
    // A std::string must not be built from a null pointer, and the rows of kUnmet and kUpdated
    // have no words.
    std::string reason = ending.words != nullptr ? ending.words : "";
    ReplaceAll(reason, "{file}", "\"" + facts.firmwareFile + "\"");
    ReplaceAll(reason, "{sent}", std::to_string(facts.bytesSent));
    ReplaceAll(reason, "{size}", std::to_string(facts.firmwareSize));
    // This does not touch `{printer-sum}`: the opening brace is part of the name searched for.
    ReplaceAll(reason, "{sum}", std::to_string(facts.byteSum));
    ReplaceAll(reason, "{printer-sum}", std::to_string(facts.printerSum));
    // Without words in the row, the failure's message stands alone, with no colon before it.
    if (facts.why && !facts.why->Message().empty()) {
        reason += (reason.empty() ? "" : ": ") + facts.why->Message();
    }
    // Both rows without words have no consequence either, so a sentence does not begin with the
    // semicolon.
    if (ending.consequence != nullptr) reason += std::string("; ") + ending.consequence;
    return reason;
}
