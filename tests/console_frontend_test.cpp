// The console front end over the simulated printer: whole runs of the program
// whose dialog is read from a file of answers and written to a file, as a
// terminal would see it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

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
        WriteFile(inputPath, input);
        std::FILE* in = std::fopen(inputPath.string().c_str(), "rb");
        EXPECT_NE(in, nullptr);
        if (!in) return {};
        const std::string output = RunOn(in);
        std::fclose(in);
        return output;
    }

    // The same with the answers read from `in`.
    std::string RunOn(std::FILE* in) {
        const fs::path outputPath = AppFolder() / "output.txt";
        std::FILE* out = std::fopen(outputPath.string().c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (!out) return {};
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

#if !defined(_WIN32)
// A pseudo-terminal: what the test types on its keyboard side, the console
// front end reads on its terminal side. A run that still reads from it after
// 10 s (a wait that was not given up reaches the dialog's question) gets the
// end of input (Ctrl+D), so that it fails instead of hanging.
class TypedTerminal {
public:
    TypedTerminal() {
        m_keyboard = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_keyboard < 0 || grantpt(m_keyboard) != 0 || unlockpt(m_keyboard) != 0) return;
        const char* name = ptsname(m_keyboard);
        if (name != nullptr) m_terminal = std::fopen(name, "r");
        m_watchdog = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(10), [this] { return m_finished; })) {
                const char endOfInput = '\x04';
                EXPECT_EQ(write(m_keyboard, &endOfInput, 1), 1);
            }
        });
    }
    ~TypedTerminal() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_watchdog.joinable()) m_watchdog.join();
        if (m_terminal) std::fclose(m_terminal);
        if (m_keyboard >= 0) close(m_keyboard);
    }
    TypedTerminal(const TypedTerminal&) = delete;
    TypedTerminal& operator=(const TypedTerminal&) = delete;

    std::FILE* Input() const { return m_terminal; }

    // Types `keys` and returns once the terminal side can read them (the
    // terminal's line discipline hands them over on its own time).
    bool Type(const std::string& keys) {
        if (write(m_keyboard, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            return false;
        }
        pollfd ready{fileno(m_terminal), POLLIN, 0};
        return poll(&ready, 1, 10000) == 1;
    }

private:
    int m_keyboard = -1;
    std::FILE* m_terminal = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_watchdog;
};

// A person at a terminal, waiting on a printer that never answers before the
// dialog: told how to stop, "c" and Enter end the run as "Exit" does (the
// result file says cancelled, exit code 0) at the next silent attempt
// instead of minutes later; other lines do not end it. Answers from a file
// never end a wait (the silent printer's test above runs through all 510 s).
TEST_F(ConsoleRun, CAndEnterOnATerminalEndsTheWaitForASilentPrinterAsExitDoes) {
    struct Case {
        const char* typed;
        std::uint64_t runMs;  // until the run ended
        std::vector<int> waitLines;
    };
    const Case cases[] = {
        {"c\n", 5100, {5}},
        {"Cancel\n", 5100, {5}},
        // Read at 5.1 s and dropped; the "c" that follows, at 10.2 s.
        {"x\nc\n", 10200, {5, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        NewSession();
        Prepare("English");
        AddNamedPrinter().Printer().fault = platform::sim::PrinterFault::kSilent;
        TypedTerminal terminal;
        ASSERT_NE(terminal.Input(), nullptr);
        ASSERT_TRUE(terminal.Type(c.typed));
        const std::uint64_t startMs = clock.NowMs();
        const std::string output = RunOn(terminal.Input());
        EXPECT_EQ(clock.NowMs() - startMs, c.runMs);
        EXPECT_EQ(WaitLineSeconds(output), c.waitLines) << output;
        EXPECT_NE(output.find("Waiting for the printer to answer... 5 s\n"
                              "Type c and Enter to stop waiting.\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("You stopped waiting for the printer. Nothing was sent to the "
                              "printer.\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("Choice"), std::string::npos) << "no dialog: " << output;
        EXPECT_EQ(system.EndedWith(), std::optional<int>(0));
        EXPECT_EQ(ResultFile(), std::optional<std::string>("Kartendrucker~cancelled"));
    }
}

// Once the dialog is on screen a wait may belong to the update under way: a
// "c" typed then is no way out, and no one is told of one.
TEST_F(ConsoleRun, NoWayOutOfAWaitOnceTheDialogIsUp) {
    TypedTerminal terminal;
    ASSERT_NE(terminal.Input(), nullptr);
    const fs::path outputPath = AppFolder() / "dialog.txt";
    std::FILE* out = std::fopen(outputPath.string().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    bool gaveUp = true;
    {
        std::unique_ptr<frontends::IFrontEnd> console =
            frontends::CreateConsoleFrontEnd(terminal.Input(), out, files);
        platform::IWaitObserver& waits = console->WaitObserver();
        class UpdateThenWait : public platform::IDialogLogic {
        public:
            UpdateThenWait(TypedTerminal& terminal, platform::IWaitObserver& waits, bool& gaveUp)
                : m_terminal(terminal), m_waits(waits), m_gaveUp(gaveUp) {}
            bool OnInitDialog(platform::IDialogView& view) override {
                m_view = &view;
                return true;
            }
            void OnCommand(int) override {
                EXPECT_TRUE(m_terminal.Type("c\n"));
                m_waits.OnPrinterSilent(5100);
                m_waits.OnPrinterSilent(10200);
                m_gaveUp = m_waits.UserGaveUp();
                m_view->EndDialog(1);
            }

        private:
            TypedTerminal& m_terminal;
            platform::IWaitObserver& m_waits;
            bool& m_gaveUp;
            platform::IDialogView* m_view = nullptr;
        } logic(terminal, waits, gaveUp);
        ASSERT_TRUE(terminal.Type("u\n"));
        EXPECT_EQ(console->Dialogs().RunModal(logic), 1);
    }
    std::fclose(out);
    const std::string output = ReadFile(outputPath).value_or("");
    EXPECT_FALSE(gaveUp);
    // Both waits are told (the first on the prompt's line).
    for (const char* line : {"answer... 5 s\n", "answer... 10 s\n"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << output;
    }
    EXPECT_EQ(output.find("Type c"), std::string::npos) << output;
    EXPECT_EQ(output.find("You stopped"), std::string::npos) << output;
}
#endif

}  // namespace
