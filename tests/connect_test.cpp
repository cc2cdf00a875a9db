// Finding the printers, recording them for selection by installed name and
// opening the link to the one the hand-off names.
#include "app/update_session.h"
#include "link/printer_table.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;

// The tests compare the whole text of the box with this, so a new wording in the program has to be
// repeated here.
constexpr char kNoPrinter[] = "No card printer connected to USB";

using ConnectTest = ConnectionTest;

TEST_F(ConnectTest, NoPrinterTellsTheUser) {
    // Puts a device that is no card printer on the bus, so the list is not empty and the program
    // has to tell the two apart.
    Mouse();
    EXPECT_FALSE(OpenPrinter());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNoPrinter});
    EXPECT_EQ(boxes.Shown()[0].caption, u"Firmware Updater");
    EXPECT_FALSE(Session().Link().IsOpen());
}

TEST_F(ConnectTest, PrinterThisUserMayNotOpenIsNamedAsSuch) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    // The printer is attached and listed but refuses to open, which must give other words than no
    // printer at all.
    printer.Config().accessDenied = true;
    EXPECT_FALSE(OpenPrinter());
    // The simulator is no system with a rule of its own: the general fix.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "The card printer cannot be opened: permission denied. Ask an "
                              "administrator to give you access to the printer, then reconnect "
                              "it."});
}

TEST_F(ConnectTest, PermissionTextOnlyForARefusalOfTheSameRound) {
    // A refused printer, then the printer gone and only a device of another
    // vendor left: the refusal of the first round must not speak for the
    // second.
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    printer.Config().accessDenied = true;
    EXPECT_FALSE(OpenPrinter());
    printer.Unplug();
    Mouse();
    EXPECT_FALSE(OpenPrinter());
    // Boxes add up over both rounds: index 0 is the refusal, index 1 belongs to the second round.
    // The size is asserted first so that index 1 exists.
    ASSERT_EQ(BoxTexts().size(), 2u);
    EXPECT_EQ(BoxTexts()[1], kNoPrinter);
}

TEST_F(ConnectTest, WhenTheDeviceListCannotBeHadNothingIsSaid) {
    // A printer is attached, so the failure comes from the listing alone. The step still returns
    // false, but without a box, unlike the case of no printer.
    AddPrinter("Card Printer 1", "S1");
    bus.SetListFails(true);
    EXPECT_FALSE(OpenPrinter());
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(ConnectTest, APrinterHeldByAnotherProgramIsPassedOver) {
    platform::sim::SimPrinter& first = AddPrinter("First", "A1");
    platform::sim::SimPrinter& second = AddPrinter("Second", "B2");
    first.Config().heldExclusively = true;
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(first.OpenHandleCount(), 0);
    EXPECT_EQ(second.OpenHandleCount(), 1) << "the link is the only thing left open";
    // An open link does not mean a recorded printer: the link went to the second one while the
    // table stayed empty.
    EXPECT_EQ(Table().Slot(0).locator, u"") << "nothing recorded";

    // Held with sharing: the link takes it, the exclusive check still fails.
    first.Config().heldExclusively = false;
    first.Config().busy = true;
    ASSERT_TRUE(OpenPrinter());
    // With the first printer open to sharing, the link moves back to it, as it comes first.
    EXPECT_EQ(first.OpenHandleCount(), 1);
    EXPECT_EQ(second.OpenHandleCount(), 0) << "the earlier link was closed";
    EXPECT_EQ(Table().Slot(0).locator, u"");
}

TEST_F(ConnectTest, TableEntryOfAPrinter) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "ABC123");
    ASSERT_TRUE(OpenPrinter());
    const platform::AttachedPrinter& entry = Table().Slot(0);
    EXPECT_EQ(entry.productId, u"0031");
    EXPECT_EQ(entry.serial, u"ABC123");
    EXPECT_EQ(entry.installedName, u"Card Printer 1");
    // The locator's value is left open, but it must not be empty: an empty locator is how these
    // tests recognise an unused slot, as in the next line.
    EXPECT_NE(entry.locator, u"");
    EXPECT_EQ(Table().Slot(1).locator, u"");
    EXPECT_EQ(printer.OpenHandleCount(), 1) << "the link only: the checks closed what they opened";
}

TEST_F(ConnectTest, LaterSurveyWithFewerPrintersKeepsOldEntries) {
    AddPrinter("One", "S1");
    platform::sim::SimPrinter& second = AddPrinter("Two", "S2");
    ASSERT_TRUE(OpenPrinter());
    // No name asked for and none empty: the selection ends one past the
    // last entry looked at.
    EXPECT_EQ(Table().Selected(), 2);
    // The next survey finds one printer and writes slot 0 only. Selection 1 is again one past the
    // last entry looked at, yet slot 1 still reads Two, so a filled slot is no proof that its
    // printer is attached.
    second.Unplug();
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(Table().Selected(), 1);
    EXPECT_EQ(Table().Slot(1).installedName, u"Two");
}

TEST_F(ConnectTest, MorePrintersThanTheTableHoldsStopAtTen) {
    std::vector<platform::sim::SimPrinter*> printers;
    for (int i = 0; i < 12; ++i) {
        printers.push_back(&AddPrinter("P" + std::to_string(i), "S" + std::to_string(i)));
    }
    ASSERT_TRUE(OpenPrinter());
    // Ten slots are numbered 0 to 9, so a selection of 10 lies outside the table and its name
    // reads as empty instead of from beyond the end.
    EXPECT_EQ(Table().Selected(), 10);
    EXPECT_EQ(Table().SelectedName(), u"");
    EXPECT_EQ(Table().Slot(9).installedName, u"P9");
    EXPECT_EQ(printers[0]->OpenHandleCount(), 1);
    // Includes the two printers that found no slot: they may not be left open either.
    for (int i = 1; i < 12; ++i) EXPECT_EQ(printers[i]->OpenHandleCount(), 0) << i;
}

TEST_F(ConnectTest, TheEleventhPrinterCannotBeSelectedByName) {
    for (int i = 0; i < 11; ++i) AddPrinter("P" + std::to_string(i), "S" + std::to_string(i));
    // Names count from P0, so P10 is the eleventh printer and would need slot 10, one more than
    // the table has.
    HandOffNames("P10");
    // The step ends the program instead of returning to the test, so RunStep is used to catch the
    // exit code, which is 0 although the printer was not found.
    EXPECT_EQ(RunStep([](UpdateSession& session) { session.OpenPrinter(); }), 0);
    ASSERT_EQ(BoxTexts().size(), 1u);
    // 35 characters reach just past the bracketed name; the full text is compared in
    // NamedPrinterMissingEndsTheProgram.
    EXPECT_EQ(BoxTexts()[0].substr(0, 35), "Unable to connect to printer [P10] ");
}

TEST_F(ConnectTest, OpenSelectsTheNamedPrinter) {
    platform::sim::SimPrinter& first = AddPrinter("Card Printer 1", "S1");
    platform::sim::SimPrinter& second = AddPrinter("Card Printer 2", "S2");
    HandOffNames("Card Printer 2");
    ASSERT_TRUE(OpenPrinter());
    // Slots count from 0, so this is the second printer.
    EXPECT_EQ(Table().Selected(), 1);
    EXPECT_EQ(Table().SelectedName(), u"Card Printer 2");
    EXPECT_EQ(first.OpenHandleCount(), 0);
    EXPECT_EQ(second.OpenHandleCount(), 1);
    // The bytes go to the named printer.
    const unsigned char probe[] = {'x', 'y'};
    ASSERT_TRUE(Session().Link().Write(probe, 2).Ok());
    EXPECT_EQ(second.Received(), "xy");
    EXPECT_EQ(first.Received(), "");
    EXPECT_TRUE(BoxTexts().empty());
}

// The two indexes need not agree: selected is a place in the printer table and may be one past its
// last entry, while usedPrinter is a place in queues.
struct SelectionCase {
    const char* name;
    std::vector<std::string> queues;  // one printer each
    int selected;
    int usedPrinter;  // whose link opened
};

// GoogleTest finds this function by the type of its argument and prints the case's name in
// failures; otherwise it would show the raw bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

// Adds only the parameter to a class that is already a test fixture. TestWithParam would bring in
// a second Test base.
class SelectionCases : public ConnectTest, public ::testing::WithParamInterface<SelectionCase> {};

// No name is handed off here, so the cases show what the selection does when nothing was asked
// for.
TEST_P(SelectionCases, OpensTheLinkOfTheSelectedPrinter) {
    const SelectionCase& c = GetParam();
    std::vector<platform::sim::SimPrinter*> printers;
    for (std::size_t i = 0; i < c.queues.size(); ++i) {
        printers.push_back(&AddPrinter(c.queues[i], "S" + std::to_string(i)));
    }
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(Table().Selected(), c.selected);
    for (std::size_t i = 0; i < printers.size(); ++i) {
        // One handle on the expected printer and none on the rest also shows that the survey
        // closed what it opened.
        EXPECT_EQ(printers[i]->OpenHandleCount(), static_cast<int>(i) == c.usedPrinter ? 1 : 0)
            << "printer " << i;
    }
}

// In the first case no entry matches, the selection runs on to 2 and printer 0 is used as the
// first available. In the second, the unnamed entry at index 1 counts as a match for the name not
// given, so the selection stops at 1 and that printer gets the link.
INSTANTIATE_TEST_SUITE_P(Table, SelectionCases,
                         ::testing::Values(
                             // Without a hand-off the first available printer is used; the
                             // selection ends one past the last entry examined.
                             SelectionCase{"NoHandOffNoMatch", {"A", "B"}, 2, 0},
                             SelectionCase{"NoHandOffMatchesAnUnnamedEntry", {"A", ""}, 1, 1}),
                         [](const ::testing::TestParamInfo<SelectionCase>& info) {
                             // Becomes part of the test's name, so the names in the table must be
                             // unique and made of letters and digits.
                             return info.param.name;
                         });

TEST_F(ConnectTest, FirstOfTwoEqualNamesWins) {
    platform::sim::SimPrinter& first = AddPrinter("Same", "S1");
    platform::sim::SimPrinter& second = AddPrinter("Same", "S2");
    HandOffNames("Same");
    ASSERT_TRUE(OpenPrinter());
    // Shows that the second printer was recorded under the same name too, so it was there to be
    // chosen and the lower slot won.
    EXPECT_EQ(Table().Slot(1).installedName, u"Same");
    EXPECT_EQ(Table().Selected(), 0);
    EXPECT_EQ(first.OpenHandleCount(), 1);
    EXPECT_EQ(second.OpenHandleCount(), 0);
}

TEST_F(ConnectTest, NamedPrinterMissingEndsTheProgram) {
    // Names match letter by letter, case included. With a name handed off there is no falling back
    // to this printer, though it is attached and free.
    platform::sim::SimPrinter& printer = AddPrinter("card printer 1", "S1");  // letter case differs
    HandOffNames("Card Printer 1");
    EXPECT_EQ(RunStep([](UpdateSession& session) { session.OpenPrinter(); }), 0);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text,
              u"Unable to connect to printer [Card Printer 1] \n\n make sure that the printer is:\n"
              u"       \u2022 connected to the PC\n"
              u"       \u2022 turned on\n"
              u"       \u2022 not in the middle of a print job\n"
              u"and try again");
    EXPECT_EQ(boxes.Shown()[0].buttons, platform::MbButtons::kOk);
    EXPECT_FALSE(boxes.Shown()[0].ownedByDialog);
    EXPECT_EQ(printer.OpenHandleCount(), 0);
}

TEST_F(ConnectTest, FailedRecordingWithoutHandOffFallsBackToTheAvailablePrinter) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    // Busy lets the link open but fails the exclusive check, so the printer is not recorded.
    // Without a requested name that does not matter, and the first available printer is used.
    printer.Config().busy = true;
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(printer.OpenHandleCount(), 1);
}

TEST_F(ConnectTest, PrinterWithoutAReadPipeDoesNotConnectUntilItHasOne) {
    platform::sim::SimPrinter& printer = AddPrinter("Card Printer 1", "S1");
    printer.Printer().fault = platform::sim::PrinterFault::kNoReadPipe;
    HandOffNames("Card Printer 1");
    // A named printer that is present but cannot be linked gives false and leaves the program
    // running, unlike a name that is not found. The caller can therefore try again.
    EXPECT_FALSE(OpenPrinter());
    EXPECT_FALSE(Session().Link().IsOpen());
    // The second attempt uses the same session, so the failed one must leave nothing behind that
    // blocks it; the single handle at the end confirms that.
    printer.Printer().fault = platform::sim::PrinterFault::kNone;
    EXPECT_TRUE(OpenPrinter());
    EXPECT_EQ(printer.OpenHandleCount(), 1);
}

TEST(PrinterTableTest, SelectionOutsideTheTableReadsNoName) {
    PrinterTable table;
    // Fills the table exactly, which makes index 9 the last valid one and 10 the first outside.
    std::vector<platform::AttachedPrinter> printers(PrinterTable::kSlots);
    printers[9].installedName = u"Last";
    EXPECT_EQ(table.Record(printers), 9);
    // Selecting a place outside the table is allowed, as a survey of a full table ends there too.
    // Reading the name has to cope with it, and a later valid selection works as usual.
    table.Select(10);
    EXPECT_EQ(table.SelectedName(), u"");
    table.Select(9);
    EXPECT_EQ(table.SelectedName(), u"Last");
}

}  // namespace
