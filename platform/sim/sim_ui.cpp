/*
 * Plays the user for message boxes and the update dialog. RunModal hands the logic a View that
 * keeps no state of its own: what the logic sets lands in the ScriptedDialogs object, where a test
 * can read it until the next run resets it. Boxes shown from the dialog share one record and one
 * answer queue with the boxes that have no owner.
 */
#include "platform/sim/sim_ui.h"

#include "platform/dialog_description.h"
#include "platform/platform.h"

namespace platform::sim {

MbResult ScriptedMessageBoxes::NextAnswer(MbButtons buttons) {
    // An OK box takes nothing from the queue, so queued answers stay lined up with the boxes that
    // offer a choice.
    if (buttons == MbButtons::kOk) {
        return MbResult::kOk;
    }
    if (m_answers.empty()) {
        return MbResult::kCancel;
    }
    const MbResult answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

MbResult ScriptedMessageBoxes::Show(const WString& text, const WString& caption, MbButtons buttons,
                                    MbIcon icon) {
    Record({text, caption, buttons, icon, false});
    return NextAnswer(buttons);
}

// Lives on RunModal's stack, so the logic must not use it after RunModal returns.
class ScriptedDialogs::View : public IDialogView {
public:
    explicit View(ScriptedDialogs& owner) : m_owner(owner) {}

    WString GetControlText(int controlId) override { return m_owner.Text(controlId); }

    void SetControlText(int controlId, const WString& text) override {
        m_owner.m_texts[controlId] = text;
    }

    void SetControlFont(int controlId, const WString& faceName, int tenthsOfPoint) override {
        m_owner.m_fonts[controlId] = Font{faceName, tenthsOfPoint};
        m_owner.m_fontOrder.push_back(controlId);
    }

    bool SetPictureFromFile(int controlId, const WString& bitmapPath) override {
        IFileSystem* files = m_owner.m_files;
        if (files == nullptr) {
            return false;
        }
        auto file = files->OpenRead(bitmapPath, ShareMode::kShareAll);
        if (!file) return false;
        char magic[2] = {};
        const tessivon::Result<std::size_t> got = file.Value()->Read(magic, 2);
        // Only the two-byte "BM" signature is checked; a one-byte file fails too. On failure the
        // picture recorded earlier for this control stays.
        if (!got || got.Value() != 2 || magic[0] != 'B' || magic[1] != 'M') {
            return false;
        }
        m_owner.m_pictures[controlId] = bitmapPath;
        return true;
    }

    void SetWindowIcons() override { ++m_owner.m_iconSets; }

    MbResult MessageBox(const WString& text, const WString& caption, MbButtons buttons,
                        MbIcon icon) override {
        m_owner.m_boxes.Record({text, caption, buttons, icon, true});
        return m_owner.m_boxes.NextAnswer(buttons);
    }

    void BeginWaitCursor() override { ++m_owner.m_waitDepth; }
    void EndWaitCursor() override { --m_owner.m_waitDepth; }

    void ShowProgress(ProgressPhase phase, std::uint64_t done, std::uint64_t total) override {
        m_owner.m_progress.push_back({phase, done, total});
    }

    void EndDialog(int result) override {
        // The first result wins: EndDialog(1) followed by EndDialog(2) leaves 1.
        if (!m_owner.m_ended) {
            m_owner.m_ended = true;
            m_owner.m_result = result;
        }
    }

private:
    ScriptedDialogs& m_owner;
};

// Resetting here lets Text() give the description's texts even before a run.
ScriptedDialogs::ScriptedDialogs(ScriptedMessageBoxes& boxes) : m_boxes(boxes) { Reset(); }

ScriptedDialogs::~ScriptedDialogs() = default;

// Clears what one run leaves behind. Queued commands, the file system and the message boxes are
// kept, since tests set them up before RunModal.
void ScriptedDialogs::Reset() {
    // The texts a real dialog starts with: every control with an id that
    // shows text.
    m_texts.clear();
    for (const ControlDescription& entry : kUpdateDialogControls) {
        if (entry.id == control::kNone || entry.kind == ControlKind::kPicture ||
            entry.kind == ControlKind::kProgress) {
            continue;
        }
        m_texts[entry.id] = entry.text;
    }
    m_fonts.clear();
    m_fontOrder.clear();
    m_pictures.clear();
    m_waitDepth = 0;
    m_iconSets = 0;
    m_progress.clear();
    m_sent.clear();
    m_ended = false;
    m_result = -1;
}

int ScriptedDialogs::RunModal(IDialogLogic& logic) {
    Reset();
    m_dialogShown = true;
    View view(*this);
    logic.OnInitDialog(view);
    // If OnInitDialog already ended the dialog, no command is fed. Commands left over when the
    // dialog ends stay queued for the next run.
    while (!m_ended) {
        if (m_commands.empty()) {
            m_sent.push_back(kIdCancel);
            logic.OnCommand(kIdCancel);
            if (!m_ended) {
                // Without this the loop's result would still be the -1 set by Reset.
                view.EndDialog(kIdCancel);
            }
            break;
        }
        const int command = m_commands.front();
        m_commands.pop_front();
        m_sent.push_back(command);
        logic.OnCommand(command);
    }
    return m_result;
}

WString ScriptedDialogs::Text(int controlId) const {
    // An unknown id gives an empty text, just like a control whose text is empty; find() avoids
    // adding an entry.
    const auto it = m_texts.find(controlId);
    return it == m_texts.end() ? WString() : it->second;
}

std::optional<ScriptedDialogs::Font> ScriptedDialogs::FontOf(int controlId) const {
    const auto it = m_fonts.find(controlId);
    if (it == m_fonts.end()) {
        return std::nullopt;
    }
    return it->second;
}

WString ScriptedDialogs::PictureFile(int controlId) const {
    const auto it = m_pictures.find(controlId);
    return it == m_pictures.end() ? WString() : it->second;
}

}  // namespace platform::sim
