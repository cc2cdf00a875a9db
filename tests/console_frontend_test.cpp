// The console front end over the simulated printer: whole runs of the program
// whose dialog is read from a file of answers and written to a file, as a
// terminal would see it.
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frontends/frontend.h"
#include "localization/program_texts.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace testing_support;

class ConsoleRun : public ProgramTest {
protected:
    // The hand-off names "Kartendrucker" in `language`, with the shipped
    // language file; Updatefile.txt offers E2.10 in fw.bin.
    void Prepare(const std::string& language) {
        WriteHandOffFor("Kartendrucker", language);
        const std::optional<std::string> shipped =
            ReadFile(fs::path(TESSIVON_SOURCE_DIR) / "data" / "language.ini");
        ASSERT_TRUE(shipped.has_value());
        WriteLanguageFile(*shipped);
        WriteUpdateFile("E2.10\r\nfw.bin\r\n");
        WriteFirmware("fw.bin", std::string(3000, '\x5A'));
    }

    // A printer of that name; the one of an earlier case is unplugged.
    platform::sim::SimPrinter& AddNamedPrinter() {
        if (!bus.Devices().empty()) bus.Devices().back()->Unplug();
        return AddPrinter("Kartendrucker", "SIM" + std::to_string(bus.Devices().size()));
    }

    // Runs the program with the console front end on `input`; what it
    // printed.
    std::string Run(const std::string& input) {
        const fs::path inputPath = AppFolder() / "input.txt";
        const fs::path outputPath = AppFolder() / "output.txt";
        WriteFile(inputPath, input);
        std::FILE* in = std::fopen(inputPath.string().c_str(), "rb");
        std::FILE* out = std::fopen(outputPath.string().c_str(), "wb");
        EXPECT_NE(in, nullptr);
        EXPECT_NE(out, nullptr);
        if (!in || !out) return {};
        {
            std::unique_ptr<frontends::IFrontEnd> console =
                frontends::CreateConsoleFrontEnd(in, out, files);
            const platform::Services simulated = services;
            services.clock = &console->AdaptClock(clock);
            services.messageBoxes = &console->MessageBoxes();
            services.dialogs = &console->Dialogs();
            services.waitObserver = &console->WaitObserver();
            NewSession();
            // As the program wires it: the console speaks the session's
            // language once the session knows it.
            Session().SetLanguageListener(
                [&console](const TranslationTable& texts, const WString& languageName) {
                    console->UseLanguage(texts, languageName);
                });
            RunStep([](UpdateSession& session) { session.Run(); });
            // The session must not outlive the front end it was built with.
            NewSession();
            services = simulated;
        }
        std::fclose(in);
        std::fclose(out);
        return ReadFile(outputPath).value_or("");
    }

    // The lines "Waiting for the printer to answer... N s" (in English) as N.
    static std::vector<int> WaitLineSeconds(const std::string& output) {
        const std::string prefix = "Waiting for the printer to answer... ";
        std::vector<int> seconds;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, prefix.size(), prefix) != 0) continue;
            EXPECT_EQ(line.substr(line.size() - 2), " s") << line;
            seconds.push_back(std::stoi(line.substr(prefix.size())));
        }
        return seconds;
    }
};

// With a German hand-off every text of the run is German: the dialog's, the
// boxes', and the console's own (prompts, progress, waiting lines). Only the
// caption "Firmware Updater" stays, as captions and window titles do in
// every front end.
TEST_F(ConsoleRun, AGermanRunSpeaksNoEnglish) {
    struct Case {
        const char* what;
        bool printerOpens;
        const char* input;
        std::vector<std::string> germanSeen;
    };
    const Case cases[] = {
        {"update from a slow printer",
         true,
         "x\nu\n",
         {"Firmware-Aktualisierung", "Zieldrucker:", "Aktualisieren", "(Standard)",
          "Auswahl [u = aktualisieren, e = beenden, Eingabetaste = beenden]: ",
          "Warten auf die Antwort des Druckers... 5 s\n",
          "Schalten Sie den Drucker nicht aus und trennen Sie ihn nicht.\n",
          "Firmware wird gesendet: 100 %\n",
          "Der Drucker \xC3\xBC"
          "bernimmt die Firmware: 20 s verbleiben\n",
          "Die Firmware wurde an den Drucker \xC3\xBC"
          "bertragen."}},
        {"printer that cannot be opened",
         false,
         "r\nc\n",
         {"Kein Kartendrucker am USB angeschlossen", "Keine Verbindung zum Kartendrucker.",
          "Wiederholen oder Abbrechen? [r = wiederholen, c = abbrechen]: "}},
    };
    std::vector<std::u16string> english(std::begin(kProgramTexts), std::end(kProgramTexts));
    for (const char16_t* word : {u"Choice", u"default", u"Retry", u"Cancel", u"Sending", u"Waiting",
                                 u"left", u"Enter", u"update", u"exit"}) {
        english.push_back(word);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewSession();
        Prepare("German");
        platform::sim::SimPrinter& printer = AddNamedPrinter();
        printer.Printer().emptyReadsBeforeAnswer = 1;
        printer.Config().openFails = !c.printerOpens;
        std::string output = Run(c.input);

        for (const std::string& german : c.germanSeen) {
            EXPECT_NE(output.find(german), std::string::npos) << german << "\n" << output;
        }
        // The caption, where it stands: above the dialog and before each box.
        for (const std::string caption : {"  Firmware Updater\n", "[Firmware Updater] "}) {
            for (std::size_t at; (at = output.find(caption)) != std::string::npos;) {
                output.erase(at, caption.size());
            }
        }
        // The answer letters are no words of any language.
        for (const std::string letters : {"u = ", "e = ", "r = ", "c = ", "[r/c]", "[u]", "[e]"}) {
            for (std::size_t at; (at = output.find(letters)) != std::string::npos;) {
                output.erase(at, letters.size());
            }
        }
        for (const std::u16string& text : english) {
            EXPECT_EQ(output.find(N(text)), std::string::npos) << N(text) << "\n" << output;
        }
    }
}

// A printer that stays silent: from 2 s into a wait a line with the seconds
// waited so far, then at most one every 5 s; one that answers within 2 s
// leaves no line. The waits are those of a run without a terminal.
TEST_F(ConsoleRun, ASilentPrinterIsReportedWithTheSecondsWaited) {
    // Each attempt of a silent printer's reads: 100 ms of polling (its
    // family stays unknown) and a 5 s time-out.
    std::vector<int> bothQueries;
    for (int query = 0; query < 2; ++query) {
        for (int attempt = 1; attempt <= 50; ++attempt)
            bothQueries.push_back(attempt * 5100 / 1000);
    }
    struct Case {
        const char* what;
        int emptyReads;  // -1: silent
        std::vector<int> seconds;
        std::uint64_t runMs;
    };
    const Case cases[] = {
        {"silent", -1, bothQueries, 510000},
        // Only the first query polls slowly: then the printer's family is
        // known, and family E reads without the 100 ms.
        {"answers after one empty read", 1, {5, 5}, 5200 + 5000},
        {"answers at once", 0, {}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewSession();
        Prepare("English");
        platform::sim::SimPrinter& printer = AddNamedPrinter();
        if (c.emptyReads < 0) {
            printer.Printer().fault = platform::sim::PrinterFault::kSilent;
        } else {
            printer.Printer().emptyReadsBeforeAnswer = c.emptyReads;
        }
        const std::uint64_t startMs = clock.NowMs();
        const std::string output = Run("e\n");
        EXPECT_EQ(WaitLineSeconds(output), c.seconds) << output;
        EXPECT_EQ(clock.NowMs() - startMs, c.runMs);
    }
}

// The waiting line's rhythm, whatever the reads' time-outs: nothing up to
// 2 s, then a line whenever 5 s have passed since the last one; a new wait
// starts over.
TEST_F(ConsoleRun, WaitLinesComeAtMostEveryFiveSeconds) {
    const fs::path outputPath = AppFolder() / "lines.txt";
    std::FILE* out = std::fopen(outputPath.string().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    {
        std::unique_ptr<frontends::IFrontEnd> console =
            frontends::CreateConsoleFrontEnd(stdin, out, files);
        platform::IWaitObserver& lines = console->WaitObserver();
        for (std::uint64_t ms : {1000, 2000, 2001, 4000, 7000, 7001, 9000, 12000, 12001, 30000}) {
            lines.OnPrinterSilent(ms);
        }
        lines.OnWaitEnded(true);
        for (std::uint64_t ms : {1999, 2500, 3000}) lines.OnPrinterSilent(ms);
        lines.OnWaitEnded(false);
    }
    std::fclose(out);
    EXPECT_EQ(WaitLineSeconds(ReadFile(outputPath).value_or("")),
              (std::vector<int>{2, 7, 12, 30, 2}));
}

}  // namespace
