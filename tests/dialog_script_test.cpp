// The Win32 resource script states the update dialog once more, for the
// resource compiler. These tests read it as the compiler would (only the
// statements the script uses, strictly) and hold it to the dialog
// description, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "platform/dialog_description.h"

namespace {

struct ScriptControl {
    std::string line;  // as written, to name the control in a difference
    int id = 0;
    std::optional<platform::ControlKind> kind;  // none: no kind of the table
    WString text;
    int x = 0, y = 0, width = 0, height = 0;
};

struct ScriptDialog {
    int id = 0;
    std::optional<int> iconId;
    int width = 0, height = 0;
    WString caption;
    WString fontFace;
    int fontPoints = 0;
    std::vector<ScriptControl> controls;
};

using Symbols = std::map<std::string, int>;

std::string ReadSourceFile(const std::string& relativePath) {
    std::ifstream in(std::string(TESSIVON_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + relativePath);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(Trim(line));
    return lines;
}

bool IsComment(const std::string& line) { return line.empty() || line.rfind("//", 0) == 0; }

// The resource header: "#define NAME number" lines and nothing else.
Symbols ParseHeader(const std::string& header) {
    // What windows.h defines for the names the script takes from it.
    Symbols symbols = {{"IDOK", 1}, {"IDCANCEL", 2}};
    for (const std::string& line : Lines(header)) {
        if (IsComment(line) || line == "#pragma once") continue;
        std::istringstream words(line);
        std::string directive, name, value, rest;
        words >> directive >> name >> value >> rest;
        if (directive != "#define" || name.empty() || value.empty() || !rest.empty() ||
            value.find_first_not_of("0123456789") != std::string::npos) {
            throw std::runtime_error("resource header: unexpected line: " + line);
        }
        symbols[name] = std::stoi(value);
    }
    return symbols;
}

// Splits the operands of a statement at the commas outside quotes.
std::vector<std::string> Operands(const std::string& text) {
    std::vector<std::string> operands;
    std::string current;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            operands.push_back(Trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (quoted) throw std::runtime_error("unterminated string");
    operands.push_back(Trim(current));
    return operands;
}

bool IsQuoted(const std::string& operand) {
    return operand.size() >= 2 && operand.front() == '"' && operand.back() == '"';
}

WString Text(const std::string& operand) {
    if (!IsQuoted(operand)) throw std::runtime_error("not a string: " + operand);
    std::string text;
    const std::string inner = operand.substr(1, operand.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '"') {
            // Inside a string a quote is written twice.
            if (i + 1 >= inner.size() || inner[i + 1] != '"') {
                throw std::runtime_error("stray quote in " + operand);
            }
            ++i;
        }
        if (static_cast<unsigned char>(inner[i]) >= 0x80) {
            throw std::runtime_error("non-ASCII text depends on the code page: " + operand);
        }
        text += inner[i];
    }
    return Latin1ToWide(text);
}

int Number(const std::string& operand, const Symbols& symbols) {
    const std::size_t digits = operand.rfind('-', 0) == 0 ? 1 : 0;
    if (operand.size() > digits &&
        operand.find_first_not_of("0123456789", digits) == std::string::npos) {
        return std::stoi(operand);
    }
    const auto it = symbols.find(operand);
    if (it == symbols.end()) throw std::runtime_error("unknown name: " + operand);
    return it->second;
}

// The flag names of a style expression ("A | B | NOT C" gives A, B).
std::set<std::string> Flags(const std::string& operand) {
    std::set<std::string> flags;
    std::istringstream words(operand);
    bool negated = false;
    for (std::string word; words >> word;) {
        if (word == "|") continue;
        if (word == "NOT") {
            negated = true;
            continue;
        }
        if (!negated) flags.insert(word);
        negated = false;
    }
    return flags;
}

// Whether a style expression takes the visible style away ("NOT WS_VISIBLE").
bool Hidden(const std::string& operand) {
    std::istringstream words(operand);
    std::string previous;
    for (std::string word; words >> word; previous = word) {
        if (word == "WS_VISIBLE" && previous == "NOT") return true;
    }
    return false;
}

void ExpectOperands(const std::vector<std::string>& operands, std::size_t least, std::size_t most,
                    const std::string& line) {
    if (operands.size() < least || operands.size() > most) {
        throw std::runtime_error("wrong number of operands: " + line);
    }
}

ScriptControl ParseControl(const std::string& line, const Symbols& symbols) {
    const std::size_t keywordEnd = line.find_first_of(" \t");
    if (keywordEnd == std::string::npos) throw std::runtime_error("unexpected line: " + line);
    const std::string keyword = line.substr(0, keywordEnd);
    const std::vector<std::string> operands = Operands(line.substr(keywordEnd));
    ScriptControl control;
    control.line = line;
    std::size_t rect = 2;  // where the rectangle starts
    if (keyword == "CONTROL") {
        // text, id, class, style, x, y, cx, cy [, extended style]
        ExpectOperands(operands, 8, 9, line);
        control.text = IsQuoted(operands[0])
                           ? Text(operands[0])
                           : Latin1ToWide(std::to_string(Number(operands[0], symbols)));
        control.id = Number(operands[1], symbols);
        const std::string& windowClass = operands[2];
        const std::set<std::string> style = Flags(operands[3]);
        if (windowClass == "\"Static\"" && style.count("SS_BITMAP")) {
            control.kind = platform::ControlKind::kPicture;
        } else if (windowClass == "PROGRESS_CLASS" || windowClass == "\"msctls_progress32\"") {
            control.kind = platform::ControlKind::kProgress;
        }
        rect = 4;
    } else if (keyword == "EDITTEXT") {
        // id, x, y, cx, cy [, style [, extended style]]
        ExpectOperands(operands, 5, 7, line);
        control.id = Number(operands[0], symbols);
        const std::set<std::string> style =
            operands.size() > 5 ? Flags(operands[5]) : std::set<std::string>{};
        // The table's edit shows a value centred, read-only, scrolling.
        if (style.count("ES_CENTER") && style.count("ES_READONLY") &&
            style.count("ES_AUTOHSCROLL")) {
            control.kind = platform::ControlKind::kEdit;
        }
        rect = 1;
    } else {
        // text, id, x, y, cx, cy [, style [, extended style]]
        static const std::map<std::string, std::optional<platform::ControlKind>> kTextStatements = {
            {"CTEXT", platform::ControlKind::kLabel},
            {"LTEXT", std::nullopt},  // the table's labels are centred
            {"PUSHBUTTON", platform::ControlKind::kButton},
            {"DEFPUSHBUTTON", platform::ControlKind::kDefaultButton},
            {"GROUPBOX", platform::ControlKind::kGroupBox},
        };
        const auto it = kTextStatements.find(keyword);
        if (it == kTextStatements.end()) throw std::runtime_error("unexpected line: " + line);
        ExpectOperands(operands, 6, 8, line);
        control.kind = it->second;
        // A centred label that starts hidden is one of the busy band's.
        if (keyword == "CTEXT" && operands.size() > 6 && Hidden(operands[6])) {
            control.kind = platform::ControlKind::kBusyLabel;
        }
        control.text = Text(operands[0]);
        control.id = Number(operands[1], symbols);
    }
    control.x = Number(operands[rect], symbols);
    control.y = Number(operands[rect + 1], symbols);
    control.width = Number(operands[rect + 2], symbols);
    control.height = Number(operands[rect + 3], symbols);
    return control;
}

// The script's one dialog and its icon. Everything else outside the dialog
// (bitmaps, named by the controls that show them, the language, includes) is
// passed over.
ScriptDialog ParseScript(const std::string& script, const Symbols& symbols) {
    enum class Place { kBefore, kHeader, kBody, kAfter } place = Place::kBefore;
    ScriptDialog dialog;
    for (const std::string& line : Lines(script)) {
        if (IsComment(line)) continue;
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        switch (place) {
            case Place::kBefore:
            case Place::kAfter:
                if (second == "ICON") {
                    if (dialog.iconId) throw std::runtime_error("a second icon");
                    dialog.iconId = Number(first, symbols);
                } else if (second == "DIALOGEX") {
                    if (place == Place::kAfter) throw std::runtime_error("a second dialog");
                    dialog.id = Number(first, symbols);
                    const std::size_t operandsAt = line.find("DIALOGEX") + 8;
                    const std::vector<std::string> operands = Operands(line.substr(operandsAt));
                    ExpectOperands(operands, 4, 5, line);
                    dialog.width = Number(operands[2], symbols);
                    dialog.height = Number(operands[3], symbols);
                    place = Place::kHeader;
                }
                break;
            case Place::kHeader:
                if (first == "BEGIN") {
                    place = Place::kBody;
                } else if (first == "CAPTION") {
                    dialog.caption = Text(Trim(line.substr(7)));
                } else if (first == "FONT") {
                    const std::vector<std::string> operands = Operands(line.substr(4));
                    ExpectOperands(operands, 2, 5, line);
                    dialog.fontPoints = Number(operands[0], symbols);
                    dialog.fontFace = Text(operands[1]);
                } else if (first != "STYLE" && first != "EXSTYLE") {
                    throw std::runtime_error("unexpected line: " + line);
                }
                break;
            case Place::kBody:
                if (first == "END") {
                    place = Place::kAfter;
                } else {
                    dialog.controls.push_back(ParseControl(line, symbols));
                }
                break;
        }
    }
    if (place != Place::kAfter) throw std::runtime_error("no complete dialog");
    return dialog;
}

std::string Utf8(const WString& text) {
    std::string bytes;
    for (char16_t c : text) bytes += c < 0x80 ? static_cast<char>(c) : '?';
    return bytes;
}

std::string Rect(int x, int y, int width, int height) {
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
           std::to_string(height);
}

// What the script says otherwise than the table, one line per difference;
// a script the parser cannot read is one difference.
std::vector<std::string> Differences(const std::string& script, const std::string& header) {
    ScriptDialog dialog;
    try {
        dialog = ParseScript(script, ParseHeader(header));
    } catch (const std::exception& error) {
        return {std::string("cannot read the script: ") + error.what()};
    }
    std::vector<std::string> differences;
    const auto differ = [&differences](const std::string& what, const std::string& script,
                                       const std::string& table) {
        if (script != table) {
            differences.push_back(what + ": script " + script + ", table " + table);
        }
    };
    differ("dialog id", std::to_string(dialog.id),
           std::to_string(platform::kUpdateDialogResourceId));
    differ("icon id", dialog.iconId ? std::to_string(*dialog.iconId) : "none",
           std::to_string(platform::kApplicationIconId));
    differ("dialog size", Rect(0, 0, dialog.width, dialog.height),
           Rect(0, 0, platform::kUpdateDialog.width, platform::kUpdateDialog.height));
    differ("caption", Utf8(dialog.caption), Utf8(platform::kUpdateDialog.caption));
    differ("font", std::to_string(dialog.fontPoints) + " " + Utf8(dialog.fontFace),
           std::to_string(platform::kUpdateDialog.fontPoints) + " " +
               Utf8(platform::kUpdateDialog.fontFace));
    differ("control count", std::to_string(dialog.controls.size()),
           std::to_string(platform::kUpdateDialogControls.size()));
    for (std::size_t i = 0;
         i < dialog.controls.size() && i < platform::kUpdateDialogControls.size(); ++i) {
        const ScriptControl& script = dialog.controls[i];
        const platform::ControlDescription& table = platform::kUpdateDialogControls[i];
        const std::string what = "control " + std::to_string(i) + " (" + script.line + ")";
        differ(what + " id", std::to_string(script.id), std::to_string(table.id));
        differ(what + " kind",
               script.kind ? std::to_string(static_cast<int>(*script.kind)) : "none",
               std::to_string(static_cast<int>(table.kind)));
        differ(what + " text", Utf8(script.text), Utf8(table.text));
        differ(what + " rectangle", Rect(script.x, script.y, script.width, script.height),
               Rect(table.x, table.y, table.width, table.height));
    }
    return differences;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

const char kScriptPath[] = "frontends/win32/tessivon.rc";
const char kHeaderPath[] = "frontends/win32/resource.h";

TEST(DialogScriptTest, ResourceScriptStatesTheDialogDescription) {
    const std::vector<std::string> differences =
        Differences(ReadSourceFile(kScriptPath), ReadSourceFile(kHeaderPath));
    EXPECT_TRUE(differences.empty()) << Joined(differences);
}

// One change to the real script, and the part of the difference that must
// name it.
TEST(DialogScriptTest, EveryKindOfDriftIsFound) {
    struct Case {
        const char* from;
        const char* to;
        const char* expected;
    };
    const Case cases[] = {
        {"25, 139, 177, 9", "25, 139, 177, 10", "NOT WS_VISIBLE, 25, 139, 177, 10) rectangle"},
        {"IDC_UPDATE, 25, 152", "IDC_UPDATE, 26, 152", "rectangle: script 26,152,78,16"},
        {"DEFPUSHBUTTON   \"Exit\"", "PUSHBUTTON   \"Exit\"", "kind"},
        {"CTEXT           \"Target", "LTEXT           \"Target", "kind: script none"},
        {"ES_CENTER | ES_AUTOHSCROLL | ES_READONLY\n    EDITTEXT        IDC_CURRENT",
         "ES_AUTOHSCROLL | ES_READONLY\n    EDITTEXT        IDC_CURRENT",
         "IDC_PRINTER, 43, 56, 138, 14, ES_AUTOHSCROLL | ES_READONLY) kind"},
        {"\"Update\", IDC_UPDATE", "\"Update!\", IDC_UPDATE", "text: script Update!"},
        {"IDOK, 124", "IDC_UPDATE, 124", "id: script 1000, table 1"},
        {"IDC_LBL_TITLE,", "IDC_LBL_NO_SUCH,", "unknown name: IDC_LBL_NO_SUCH"},
        {"0, 0, 223, 174", "0, 0, 223, 175", "dialog size"},
        {"IDR_MAINFRAME ICON", "5 ICON", "icon id: script 5, table 4"},
        {"CAPTION \"Firmware Updater\"", "CAPTION \"Updater\"", "caption"},
        {"FONT 8,", "FONT 9,", "font"},
        {"IDC_LBL_KEEP_CONNECTED, 2, 185, 218, 8, NOT WS_VISIBLE",
         "IDC_LBL_KEEP_CONNECTED, 2, 185, 218, 8", "kind: script 1, table 7"},
        {"GROUPBOX        \"\", -1, 15, 38, 192, 99\n", "", "control count"},
        {"\nEND", "\n    LISTBOX IDC_PRINTER, 1, 2, 3, 4\nEND", "unexpected line: LISTBOX"},
    };
    const std::string original = ReadSourceFile(kScriptPath);
    const std::string header = ReadSourceFile(kHeaderPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string script = original;
        const std::size_t at = script.find(c.from);
        ASSERT_NE(at, std::string::npos) << "the script no longer has: " << c.from;
        script.replace(at, std::string(c.from).size(), c.to);
        const std::string differences = Joined(Differences(script, header));
        EXPECT_NE(differences.find(c.expected), std::string::npos) << differences;
    }
}

}  // namespace
