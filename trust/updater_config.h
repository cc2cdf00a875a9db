// The administrator's settings, `updater.conf` in the configuration folder:
// one "name = value" a line, in UTF-8 (one byte-order mark at the start is
// skipped); blank lines and lines starting with "#" are ignored. A name that is not known, a value
// that does not fit, or a name given twice is an error of kind kRefused naming the file and the
// line: a policy that cannot be read must stop the update, not be half applied.
//
//     # Refuse firmware that carries no signature by a trusted key.
//     require_signature = true
//     # Where `updates` and `update --all` find the firmware catalog when
//     # no --catalog is given (a folder holding catalog.json).
//     catalog = /srv/printer-firmware
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

struct UpdaterConfig {
    // Firmware without a signature is refused (otherwise it goes on, said
    // to be unsigned). A present signature is always checked when keys are
    // trusted.
    bool requireSignature = false;
    // The firmware catalog's folder, as written; empty when not set.
    std::string catalogFolder;
};

// `fileName` is only for the messages. An empty text gives the defaults.
tessivon::Result<UpdaterConfig> ParseUpdaterConfig(std::string_view text,
                                                   const std::string& fileName);
