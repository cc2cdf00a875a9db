// The reason codes: why an update ended as it did, in words a script can
// compare ("older-version"), beside the sentence for people. The table below
// is the one list: the documents and history lines use only these words, and
// the documentation is checked against it.
#pragma once

#include <cstddef>

// In the tables below both pointers refer to constants that live as long as the program, so a row
// owns nothing. Compare codes by their text, not by address.
struct ReasonCode {
    const char* code;
    const char* meaning;  // one line, as the documentation gives it
};

inline constexpr char kReasonUpdated[] = "updated";
// Stands beside either of two outcomes: a stop before the attempt is marked as upgrading records
// kOutcomeInterrupted, a stop after it kOutcomeUpdated. A reader needs the outcome to know whether
// the printer kept its firmware.
inline constexpr char kReasonInterrupted[] = "interrupted";
inline constexpr char kReasonNotInteractive[] = "not-interactive";
inline constexpr char kReasonPrinterNotFound[] = "printer-not-found";
inline constexpr char kReasonPrinterBusy[] = "printer-busy";
inline constexpr char kReasonPermissionDenied[] = "permission-denied";
inline constexpr char kReasonPrinterGone[] = "printer-gone";
// Takes the failures to open that are not busy, permission denied or gone.
inline constexpr char kReasonPrinterUnopenable[] = "printer-unopenable";
// ReasonCodeOf also returns this after its switch, so a requirement without a case of its own
// would be recorded under this code.
inline constexpr char kReasonVersionUnreported[] = "version-unreported";
inline constexpr char kReasonWrongFamily[] = "wrong-family";
inline constexpr char kReasonOlderVersion[] = "older-version";
inline constexpr char kReasonSameVersion[] = "same-version";
// Belongs to Requirement::kNewerOffered, so a printer already at the catalog's version counts as
// well as one beyond it.
inline constexpr char kReasonNotBehind[] = "not-behind";
inline constexpr char kReasonConfigurationInvalid[] = "configuration-invalid";
// Applies only where the trust configuration requires a signature. Firmware pinned by a signed
// catalog passes without one, since its size and digest are checked against that catalog.
inline constexpr char kReasonSignatureMissing[] = "signature-missing";
// A signature file that is there but cannot be read or parsed also ends the attempt as
// AttemptEnd::kSignatureInvalid, before the firmware is opened.
inline constexpr char kReasonSignatureInvalid[] = "signature-invalid";
inline constexpr char kReasonSignatureUntrusted[] = "signature-untrusted";
// The size is compared before the digest, so a file of 1000 bytes against a catalog size of 1200
// is reported by its size alone. The catalog's hex digits A to F are lowered first, so letter case
// makes no mismatch.
inline constexpr char kReasonCatalogMismatch[] = "catalog-mismatch";
inline constexpr char kReasonFirmwareUnreadable[] = "firmware-unreadable";
inline constexpr char kReasonFirmwareEmpty[] = "firmware-empty";
inline constexpr char kReasonFirmwareTooLarge[] = "firmware-too-large";
// UpdateAttempt::Run asks after the file is summed and any signature checked, but before the
// transfer, so no firmware has gone out.
inline constexpr char kReasonDeclined[] = "declined";
inline constexpr char kReasonFirmwareChanged[] = "firmware-changed";
inline constexpr char kReasonTransferBrokeOff[] = "transfer-broke-off";
inline constexpr char kReasonNotConfirmed[] = "not-confirmed";
// Finish writes this over the ending's own code when the version read after the restart is missing
// or differs from the offered one. AttemptResult::NotVerified looks for exactly this word.
inline constexpr char kReasonNotVerified[] = "not-verified";
inline constexpr char kReasonNoCatalog[] = "no-catalog";
inline constexpr char kReasonCatalogUnreadable[] = "catalog-unreadable";
inline constexpr char kReasonCatalogInvalid[] = "catalog-invalid";
inline constexpr char kReasonCatalogUnsigned[] = "catalog-unsigned";
// One word for two cases that have separate codes for firmware: a signature that does not match,
// and one by an untrusted key.
inline constexpr char kReasonCatalogSignatureInvalid[] = "catalog-signature-invalid";

// Finer than a reason code where one code stands for several causes: a
// document or history line gives it as `cause_code` beside the code, which
// keeps its documented value.
inline constexpr char kCauseChecksumMismatch[] = "checksum-mismatch";
inline constexpr char kCauseChecksumMissing[] = "checksum-missing";
// Only the upgrade order failed here; the attempt then clears its upgrade mark, so a later stop no
// longer counts as an upgrade.
inline constexpr char kCauseUpgradeUnsent[] = "upgrade-unsent";

// One row for each kReason constant above, in the same order. The array takes its length from its
// rows, so the compiler does not notice a constant left out: add both together. Pieces of a split
// meaning are joined as they stand, so the space ending a piece is needed.
inline constexpr ReasonCode kReasonCodes[] = {
    {kReasonUpdated, "the printer took the firmware and restarted"},
    {kReasonInterrupted,
     "a signal ended the command (the outcome says whether the printer took "
     "the firmware)"},
    {kReasonNotInteractive, "standard input is not a terminal and --yes was not given"},
    {kReasonPrinterNotFound, "no attached printer is installed under the name given"},
    {kReasonPrinterBusy, "another program is using the printer"},
    {kReasonPermissionDenied, "this user may not open the printer"},
    {kReasonPrinterGone, "the printer left the bus before it was opened"},
    {kReasonPrinterUnopenable, "the printer cannot be opened for another reason"},
    {kReasonVersionUnreported, "the printer did not report its firmware version"},
    {kReasonWrongFamily, "the firmware is for another printer family"},
    {kReasonOlderVersion, "the firmware is older than the printer's (see --allow-older)"},
    {kReasonSameVersion, "the firmware is the printer's own version (see --allow-reinstall)"},
    {kReasonNotBehind,
     "update --all: the printer, asked again, no longer runs a version older than the "
     "catalog's"},
    {kReasonConfigurationInvalid, "the configuration of trusted firmware cannot be used"},
    {kReasonSignatureMissing, "the firmware has no signature, and one is required"},
    {kReasonSignatureInvalid, "the firmware's signature does not match it"},
    {kReasonSignatureUntrusted, "the firmware is signed by a key that is not trusted"},
    {kReasonCatalogMismatch, "the firmware file is not the size or SHA-256 the catalog gives"},
    {kReasonFirmwareUnreadable, "the firmware file cannot be opened or read whole"},
    {kReasonFirmwareEmpty, "the firmware file is empty"},
    {kReasonFirmwareTooLarge, "the firmware file is 2 GiB or more"},
    {kReasonDeclined, "the user answered no to the question"},
    {kReasonFirmwareChanged, "the firmware file changed after it was summed"},
    {kReasonTransferBrokeOff, "the transfer ended before the whole file went out"},
    {kReasonNotConfirmed,
     "the printer did not confirm the checksum, or the upgrade command "
     "failed"},
    {kReasonNotVerified,
     "with --verify: after the upgrade command the printer did not report the "
     "offered version (outcome updated, exit code 1)"},
    {kReasonNoCatalog,
     "updates, update --all: no catalog is named (--catalog or catalog in updater.conf)"},
    {kReasonCatalogUnreadable,
     "catalog.json is not there, cannot be read whole, or is longer than 8 MiB"},
    {kReasonCatalogInvalid, "catalog.json is not JSON or not a catalog"},
    {kReasonCatalogUnsigned, "keys are trusted, and the catalog has no signature"},
    {kReasonCatalogSignatureInvalid,
     "the catalog's signature does not match it or is by a key that is not trusted"},
};

// These words go into the cause code field beside the reason code. Each meaning starts with the
// reason code it refines.
inline constexpr ReasonCode kCauseCodes[] = {
    {kCauseChecksumMismatch,
     "not-confirmed: the printer reported another checksum than the firmware's byte sum"},
    {kCauseChecksumMissing,
     "not-confirmed: the printer did not answer the transfer with a checksum"},
    {kCauseUpgradeUnsent,
     "not-confirmed: the checksum matched, but the upgrade command could not be written"},
};
