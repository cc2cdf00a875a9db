// The dialog as text on a terminal: the same dialog logic, read from
// standard input and written to standard output. Its own texts pass through
// the translation table like the dialog's, so a run speaks one language;
// numbers are joined to the translated fixed parts, and the answers stay
// the documented letters and English words whatever the language.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/terminal_text.h"
#include "frontends/front_end_language.h"
#include "frontends/frontend.h"
#include "localization/translation_table.h"
#include "platform/dialog_description.h"
#include "platform/platform.h"
#include "platform/portable/typed_line.h"
#include "platform/portable/utf.h"

namespace frontends {
namespace {
namespace control = platform::control;

using platform::MbButtons;
using platform::MbIcon;
using platform::MbResult;
using platform::WString;

std::string Utf8(const WString& text) { return platform::portable::WideToUtf8(text); }

// Text that may quote the printer or the hand-off (a version, a name), as
// the terminal may show it: each line escaped, the lines kept.
std::string Shown(const WString& text) {
    const std::string bytes = Utf8(text);
    std::string shown;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = bytes.find('\n', start);
        shown += EscapeForTerminal(
            std::string_view(bytes).substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return shown;
        shown += '\n';
        start = end + 1;
    }
}

class ConsoleIo {
public:
    ConsoleIo(std::FILE* input, std::FILE* output, platform::IFileSystem& files)
        : m_input(input),
          m_output(output),
          m_files(files),
          m_inputIsTerminal(platform::portable::IsTerminal(input)) {}

    // A fixed text of the console's own, in the run's language.
    std::string Say(const char16_t* english) const { return Utf8(m_language.Translate(english)); }
    FrontEndLanguage& Language() { return m_language; }
    platform::IFileSystem& Files() { return m_files; }

    void Print(const std::string& text) {
        std::fputs(text.c_str(), m_output);
        std::fflush(m_output);
    }

    // An answer keeps this many characters; the rest of its line is dropped.
    static constexpr std::size_t kMaxAnswerChars = 4096;
    // Input with no line end this far is no one typing: taken as the end of
    // input, so an endless stream (say /dev/zero) can neither fill the
    // memory nor keep the program reading for ever.
    static constexpr std::size_t kMaxLineBytes = 1024 * 1024;

    // One line of input, lower-cased and trimmed; false at the end of input.
    bool ReadAnswer(std::string& answer) {
        if (m_ended) return false;
        std::string line;
        std::size_t lineBytes = 0;
        int c;
        while ((c = std::fgetc(m_input)) != EOF && c != '\n') {
            if (++lineBytes > kMaxLineBytes) {
                m_ended = true;
                return false;
            }
            if (line.size() < kMaxAnswerChars) line.push_back(static_cast<char>(c));
        }
        if (c == EOF && line.empty()) {
            m_ended = true;
            return false;
        }
        std::size_t first = line.find_first_not_of(" \t\r");
        std::size_t last = line.find_last_not_of(" \t\r");
        answer = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
        for (char& ch : answer) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return true;
    }

    // Whether the answers are typed as they are asked for (not read from a
    // file or a pipe, whose lines answer the questions in turn).
    bool InputIsTerminal() const { return m_inputIsTerminal; }
    // Whether a line typed meanwhile waits to be read (never blocks).
    bool LineTyped() const {
        return m_inputIsTerminal && (m_ended || platform::portable::TypedLineWaiting(m_input));
    }

    MbResult ShowBox(const WString& text, const WString& caption, MbButtons buttons) {
        Print("\n[" + Shown(caption) + "] " + Shown(text) + "\n");
        if (buttons == MbButtons::kOk) return MbResult::kOk;
        for (;;) {
            Print(Say(u"Retry or Cancel? [r/c]:") + " ");
            std::string answer;
            if (!ReadAnswer(answer)) {
                Print("\n");
                return MbResult::kCancel;
            }
            if (answer == "r" || answer == "retry") return MbResult::kRetry;
            if (answer == "c" || answer == "cancel") return MbResult::kCancel;
        }
    }

private:
    std::FILE* m_input;
    std::FILE* m_output;
    platform::IFileSystem& m_files;
    FrontEndLanguage m_language;
    bool m_inputIsTerminal;
    bool m_ended = false;
};

class ConsoleMessageBoxes : public platform::IMessageBoxes {
public:
    explicit ConsoleMessageBoxes(ConsoleIo& io) : m_io(io) {}
    MbResult Show(const WString& text, const WString& caption, MbButtons buttons, MbIcon) override {
        return m_io.ShowBox(text, caption, buttons);
    }

private:
    ConsoleIo& m_io;
};

// Progress of the long wait after the upgrade command, in seconds left.
class ConsoleClock : public platform::IClock {
public:
    ConsoleClock(platform::IClock& base, ConsoleIo& io) : m_base(base), m_io(io) {}

    void ExpectWait(std::uint32_t milliseconds) { m_announcedWaitMs = milliseconds; }

    std::uint64_t NowMs() const override { return m_base.NowMs(); }

    void Sleep(std::uint32_t milliseconds) override {
        if (milliseconds != m_announcedWaitMs || milliseconds == 0) {
            m_base.Sleep(milliseconds);
            return;
        }
        m_announcedWaitMs = 0;
        std::uint32_t left = milliseconds;
        while (left > 0) {
            const std::uint32_t seconds = (left + 999) / 1000;
            if (seconds % 5 == 0 || left == milliseconds) {
                m_io.Print(m_io.Say(u"Waiting for the printer to take the firmware:") + " " +
                           std::to_string(seconds) + " " + m_io.Say(u"s left") + "\n");
            }
            const std::uint32_t slice = left % 1000 != 0 ? left % 1000 : 1000;
            m_base.Sleep(slice);
            left -= slice;
        }
    }

private:
    platform::IClock& m_base;
    ConsoleIo& m_io;
    std::uint32_t m_announcedWaitMs = 0;
};

// A line while the printer stays silent, so a person at the terminal sees a
// wait and not a hang: the first once the wait has passed 2 s, then at most
// one every 5 s, each with the seconds waited so far.
//
// Until the dialog is on screen the wait is the program's only sign of life,
// and a silent printer can hold it for minutes: a person at a terminal may
// then type "c" and Enter to give up, and the run ends as "Exit" ends it.
// Once the dialog is up, a wait may belong to an update under way, which no
// one may cut short. Answers read from a file or a pipe are left for the
// questions they answer.
class ConsoleWaitLines : public platform::IWaitObserver {
public:
    static constexpr std::uint64_t kQuietMs = 2000;
    static constexpr std::uint64_t kLineGapMs = 5000;

    explicit ConsoleWaitLines(ConsoleIo& io) : m_io(io) {}

    // From now on a wait cannot be given up.
    void DialogOnScreen() { m_dialogOnScreen = true; }

    void OnPrinterSilent(std::uint64_t elapsedMs) override {
        if (elapsedMs <= kQuietMs || m_gaveUp) return;
        const bool wayOut = m_io.InputIsTerminal() && !m_dialogOnScreen;
        if (!m_linePrinted || elapsedMs - m_lastLineMs >= kLineGapMs) {
            m_io.Print(m_io.Say(u"Waiting for the printer to answer...") + " " +
                       std::to_string(elapsedMs / 1000) + " s\n");
            if (wayOut && !m_linePrinted) {
                m_io.Print(m_io.Say(u"Type c and Enter to stop waiting.") + "\n");
            }
            m_linePrinted = true;
            m_lastLineMs = elapsedMs;
        }
        if (!wayOut || !m_io.LineTyped()) return;
        std::string answer;
        // The end of input leaves no one to answer the dialog either.
        if (!m_io.ReadAnswer(answer) || answer == "c" || answer == "cancel") {
            m_gaveUp = true;
            m_io.Print(m_io.Say(u"You stopped waiting for the printer.") + " " +
                       m_io.Say(u"Nothing was sent to the printer.") + "\n");
        }
    }

    void OnWaitEnded(bool) override { m_linePrinted = false; }

    bool UserGaveUp() const override { return m_gaveUp; }

private:
    ConsoleIo& m_io;
    bool m_linePrinted = false;
    std::uint64_t m_lastLineMs = 0;
    bool m_dialogOnScreen = false;
    bool m_gaveUp = false;
};

class ConsoleView : public platform::IDialogView {
public:
    ConsoleView(ConsoleIo& io, ConsoleClock* clock) : m_io(io), m_consoleClock(clock) {
        for (const platform::ControlDescription& control : platform::kUpdateDialogControls) {
            // Pictures and the progress bar have no text a terminal could show.
            if (control.id > 0 && control.kind != platform::ControlKind::kPicture &&
                control.kind != platform::ControlKind::kProgress) {
                m_texts[control.id] = control.text;
            }
        }
    }

    WString GetControlText(int controlId) override { return m_texts[controlId]; }
    void SetControlText(int controlId, const WString& text) override { m_texts[controlId] = text; }
    void SetControlFont(int, const WString&, int) override {}
    bool SetPictureFromFile(int, const WString& bitmapPath) override {
        // A terminal shows no picture; the answer still says whether the file
        // is a bitmap, as the graphical dialogs would find.
        const platform::InputFileResult file =
            m_io.Files().OpenRead(bitmapPath, platform::ShareMode::kShareAll);
        if (!file) return false;
        char magic[2] = {0, 0};
        const tessivon::Result<std::size_t> got = file.Value()->Read(magic, 2);
        return got && got.Value() == 2 && magic[0] == 'B' && magic[1] == 'M';
    }
    void SetWindowIcons() override {}
    MbResult MessageBox(const WString& text, const WString& caption, MbButtons buttons,
                        MbIcon) override {
        return m_io.ShowBox(text, caption, buttons);
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void ShowProgress(platform::ProgressPhase phase, std::uint64_t done,
                      std::uint64_t total) override {
        switch (phase) {
            case platform::ProgressPhase::kSending: {
                // Once, before the first figure: it holds until the printer
                // has restarted.
                if (!m_warned) {
                    m_io.Print(Shown(m_texts[control::kKeepConnected]) + "\n");
                    m_warned = true;
                }
                // Whole quarters, one line each, so a log stays readable.
                const unsigned percent =
                    total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
                const unsigned quarter = percent / 25 * 25;
                if (quarter != m_lastPercent) {
                    m_io.Print(m_io.Say(u"Sending firmware:") + " " + std::to_string(quarter) +
                               " %\n");
                    m_lastPercent = quarter;
                }
                break;
            }
            case platform::ProgressPhase::kWaiting:
                if (m_consoleClock) m_consoleClock->ExpectWait(static_cast<std::uint32_t>(total));
                break;
            case platform::ProgressPhase::kDone:
                break;
        }
    }
    void EndDialog(int result) override {
        m_ended = true;
        m_result = result;
    }

    bool Ended() const { return m_ended; }
    int Result() const { return m_result; }

    void Show() {
        const std::string rule(44, '-');
        m_io.Print("\n" + rule + "\n  " + Utf8(platform::kUpdateDialog.caption) + "\n" + rule +
                   "\n");
        m_io.Print("  " + Utf8(m_texts[control::kTitle]) + "\n\n");
        Field(control::kPrinterLabel, control::kPrinter);
        Field(control::kCurrentVersionLabel, control::kCurrentVersion);
        Field(control::kUpdateVersionLabel, control::kUpdateVersion);
        m_io.Print("\n  " + Utf8(m_texts[control::kQuestion]) + "\n");
        m_io.Print("  [u] " + Utf8(m_texts[control::kUpdate]) + "    [e] " +
                   Utf8(m_texts[control::kExit]) + " " + m_io.Say(u"(default)") + "\n" + rule +
                   "\n");
    }

private:
    void Field(int label, int edit) {
        m_io.Print("  " + Shown(m_texts[label]) + " " + Shown(m_texts[edit]) + "\n");
    }

    ConsoleIo& m_io;
    ConsoleClock* m_consoleClock;
    std::map<int, WString> m_texts;
    bool m_ended = false;
    int m_result = 0;
    unsigned m_lastPercent = 101;
    bool m_warned = false;
};

class ConsoleDialogs : public platform::IDialogFramework {
public:
    ConsoleDialogs(ConsoleIo& io, ConsoleClock*& clock, ConsoleWaitLines& waitLines)
        : m_io(io), m_consoleClock(clock), m_waitLines(waitLines) {}

    int RunModal(platform::IDialogLogic& logic) override {
        ConsoleView view(m_io, m_consoleClock);
        logic.OnInitDialog(view);
        while (!view.Ended()) {
            view.Show();
            m_waitLines.DialogOnScreen();
            m_io.Print(m_io.Say(u"Choice [u = update, e = exit, Enter = exit]:") + " ");
            std::string answer;
            int command;
            if (!m_io.ReadAnswer(answer) || answer == "escape") {
                command = platform::kIdCancel;
            } else if (answer == "u" || answer == "update") {
                command = control::kUpdate;
            } else if (answer == "e" || answer == "exit" || answer.empty()) {
                // Enter presses the default button.
                command = control::kExit;
            } else {
                continue;
            }
            logic.OnCommand(command);
        }
        return view.Result();
    }

private:
    ConsoleIo& m_io;
    ConsoleClock*& m_consoleClock;
    ConsoleWaitLines& m_waitLines;
};

class ConsoleFrontEnd : public IFrontEnd {
public:
    ConsoleFrontEnd(std::FILE* input, std::FILE* output, platform::IFileSystem& files)
        : m_io(input, output, files),
          m_boxes(m_io),
          m_waitLines(m_io),
          m_dialogs(m_io, m_consoleClock, m_waitLines) {}

    platform::IMessageBoxes& MessageBoxes() override { return m_boxes; }
    platform::IDialogFramework& Dialogs() override { return m_dialogs; }
    platform::IClock& AdaptClock(platform::IClock& base) override {
        m_clock = std::make_unique<ConsoleClock>(base, m_io);
        m_consoleClock = m_clock.get();
        return *m_clock;
    }
    platform::IWaitObserver& WaitObserver() override { return m_waitLines; }
    void UseLanguage(const TranslationTable& texts, const WString& languageName) override {
        m_io.Language().Use(texts, languageName);
    }

private:
    ConsoleIo m_io;
    ConsoleMessageBoxes m_boxes;
    ConsoleClock* m_consoleClock = nullptr;
    std::unique_ptr<ConsoleClock> m_clock;
    ConsoleWaitLines m_waitLines;
    ConsoleDialogs m_dialogs;
};

}  // namespace

std::unique_ptr<IFrontEnd> CreateConsoleFrontEnd(std::FILE* input, std::FILE* output,
                                                 platform::IFileSystem& files) {
    return std::make_unique<ConsoleFrontEnd>(input, output, files);
}

}  // namespace frontends
