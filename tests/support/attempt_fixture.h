// What an update attempt runs against in a test: one simulated printer
// "Card Printer 1" reporting E1.05, opened through the link, the protocol
// set to its family, a history recorder, and a request for "fw.bin".
// `Base` is the program fixture (or one built on it); `Party` answers the
// attempt's questions and hears its progress.
#pragma once

#include <vector>

#include "link/printer_link.h"
#include "protocol/message_protocol.h"
#include "tests/support/program_fixture.h"
#include "update/history.h"
#include "update/update_attempt.h"

namespace testing_support {

template <class Base, class Party>
class AttemptFixture : public Base {
protected:
    AttemptFixture()
        : printer(this->AddPrinter("Card Printer 1", "SIM0001", "E1.05")),
          link(this->simPrinters, this->clock, this->system, nullptr),
          protocol(link, this->clock, this->system),
          history(this->files, this->system, this->clock, &this->systemLog, nullptr) {
        const std::vector<platform::ListedPrinter> listed = this->simPrinters.ListAll();
        EXPECT_EQ(listed.size(), 1u);
        EXPECT_TRUE(link.Open(listed.at(0).printer).Ok());
        protocol.SetFamily(FamilyOfVersion("E1.05"));
        request.firmwareFile = W("fw.bin");
        request.identity.printerName = "Card Printer 1";
        request.identity.firmwareFile = "fw.bin";
    }

    AttemptResult Run() {
        UpdateAttempt attempt(protocol, this->files, this->clock, nullptr, history);
        return attempt.Run(request, party, party);
    }
    std::vector<HistoryEntry> Lines() { return HistoryFile(this->files, this->system).Read(); }

    platform::sim::SimPrinter& printer;
    PrinterLink link;
    MessageProtocol protocol;
    HistoryRecorder history;
    AttemptRequest request;
    Party party;
};

}  // namespace testing_support
