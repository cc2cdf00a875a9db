// One run of the updater: it owns everything the run knows (the hand-off,
// the translations, the printer table, the link and the protocol) and is
// built with the platform services it runs on. main() builds one; a test or
// a fuzz input builds a fresh one each time.
#pragma once

#include <functional>

#include "app/hand_off.h"
#include "link/printer_link.h"
#include "link/printer_table.h"
#include "localization/translation_table.h"
#include "platform/platform.h"
#include "protocol/message_protocol.h"
#include "update/history_recorder.h"

class UpdateSession {
public:
    // Waits between the user's Retry and the next connection attempt.
    static constexpr std::uint32_t kReconnectWaitMs = 2000;
    // The exit code of a run that refused to act because its data folder
    // cannot serve it (the hand-off or an earlier result cannot be deleted).
    static constexpr int kExitDataFolderUnusable = 1;

    // Every service but waitObserver and stopControl must be set.
    explicit UpdateSession(const platform::Services& services);
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // Told once the user's language is known (the front ends speak it too).
    void SetLanguageListener(
        std::function<void(const TranslationTable& texts, const WString& languageName)> listener) {
        m_languageListener = std::move(listener);
    }

    // Told, as a line for standard error, what the user should learn but the
    // dialog does not show (an update history or a result file that cannot
    // be written).
    void SetErrorSink(std::function<void(const std::string& line)> sink) {
        m_history.SetErrorSink(sink);
        m_errorSink = std::move(sink);
    }

    // The whole run: the hand-off, the language, the printer, the dialog.
    // Ends the program (through the system service) where the user or a
    // missing printer ends it.
    void Run();

    // The steps of Run, for tests.
    void ReadHandOff();
    void LoadLanguage();
    // When the data folder cannot serve this run, tells the user why and
    // ends the program before anything reaches a printer.
    void RefuseUnusableDataFolder();
    // Opens the link afresh, asking the user to retry until it opens or the
    // user cancels (which ends the program), then detects the family.
    void Connect();
    // One attempt to open the link to the hand-off's printer (or, without a
    // hand-off, the first available one). Tells the user why it failed; ends
    // the program when the named printer is not among those attached.
    bool OpenPrinter();

    // Turns an outcome marker ("~updated", "~cancelled") into the result
    // file, for the selected printer.
    void RecordOutcome(const WString& marker);

    // The user gave up waiting for a printer that does not answer: the run
    // ends as "Exit" ends it (the outcome recorded as cancelled, exit code
    // 0). Nothing was sent to the printer but requests for its status.
    [[noreturn]] void EndWaitGivenUp();

    // The translation of an English text in the user's language.
    WString Translate(const WString& english) const { return m_translations.Translate(english); }

    const platform::Services& Services() const { return m_services; }
    const HandOff& GetHandOff() const { return m_handOff; }
    const TranslationTable& Translations() const { return m_translations; }
    const PrinterTable& Printers() const { return m_printers; }
    PrinterLink& Link() { return m_link; }
    MessageProtocol& Protocol() { return m_protocol; }
    HistoryRecorder& History() { return m_history; }

private:
    // Passes the link's news of a silent printer on to the front end's
    // observer, and ends the run when the user gave up waiting.
    class SilenceWatch : public platform::IWaitObserver {
    public:
        SilenceWatch(UpdateSession& session, platform::IWaitObserver* shown)
            : m_session(session), m_shown(shown) {}
        platform::IWaitObserver* IfWatched() { return m_shown != nullptr ? this : nullptr; }
        void OnPrinterSilent(std::uint64_t elapsedMs) override {
            m_shown->OnPrinterSilent(elapsedMs);
            if (m_shown->UserGaveUp()) m_session.EndWaitGivenUp();
        }
        void OnWaitEnded(bool answered) override { m_shown->OnWaitEnded(answered); }
        bool UserGaveUp() const override { return m_shown->UserGaveUp(); }

    private:
        UpdateSession& m_session;
        platform::IWaitObserver* m_shown;
    };

    void ShowOwnerlessBox(const WString& text);
    WString ConnectionFailureMessage() const;

    platform::Services m_services;
    HandOff m_handOff;
    TranslationTable m_translations;
    PrinterTable m_printers;
    // Before the link, which reports to it.
    SilenceWatch m_silenceWatch;
    PrinterLink m_link;
    MessageProtocol m_protocol;
    HistoryRecorder m_history;
    std::function<void(const std::string& line)> m_errorSink;
    std::function<void(const TranslationTable&, const WString&)> m_languageListener;
};
