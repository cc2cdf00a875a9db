// The native dialog under Wine: template 102 as built, the view operations
// the dialog logic relies on, the transparent labels, progress and the
// modal loop. Each test runs the real dialog with a scripted logic; the
// script runs once the dialog is on screen.
// windows.h first: commctrl.h relies on its types.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on
#undef MessageBox

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "frontends/frontend.h"

namespace {

using platform::IDialogView;
using platform::MbButtons;
using platform::MbIcon;
using platform::MbResult;
using platform::ProgressPhase;
using platform::WString;

// Records sleeps and takes no time.
class VirtualClock : public platform::IClock {
public:
    // Virtual time moves on by exactly the requested amount, so code that polls NowMs() against a
    // deadline still makes progress although nothing really waits.
    void Sleep(std::uint32_t milliseconds) override {
        slept.push_back(milliseconds);
        m_nowMs += milliseconds;
    }
    std::uint64_t NowMs() const override { return m_nowMs; }
    // One entry for each Sleep call, in call order, so a test can add the entries up and compare
    // the sum with the wait it asked for.
    std::vector<std::uint32_t> slept;

private:
    std::uint64_t m_nowMs = 0;
};

// Returns the first visible window of class #32770, the system class of dialogs and message boxes,
// that belongs to the calling thread, or null when there is none. `except` leaves one window out,
// so a message box can be found while the dialog beneath it is also visible.
HWND FindThreadWindow(HWND except) {
    struct Search {
        HWND except;
        HWND found;
    } search{except, nullptr};
    // The callback must be a plain function pointer, so its lambda cannot capture; the search
    // state travels through the LPARAM instead.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            wchar_t cls[64] = {};
            GetClassNameW(hwnd, cls, 64);
            if (hwnd != s->except && std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) {
                s->found = hwnd;
                // FALSE stops the enumeration at the first match. EnumThreadWindows then returns
                // FALSE as well, so the outcome is read from `found` and not from its return
                // value.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Reads at most 511 characters plus the terminator. The zeroed buffer makes a window without text
// come back as an empty string.
std::wstring TextOf(HWND hwnd) {
    wchar_t buffer[512] = {};
    GetWindowTextW(hwnd, buffer, 512);
    return buffer;
}

// Gives the control's outer rectangle in the dialog's client coordinates, the system in which the
// template places its controls. MapWindowPoints treats the RECT as two points, hence the count of
// 2; with 1 the right and bottom edges would stay in screen coordinates.
RECT ClientRectOf(HWND control, HWND dialog) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The pixels of a rectangle of the dialog's client area, as drawn.
std::vector<COLORREF> Capture(HWND dialog, const RECT& rect) {
    HDC dc = GetDC(dialog);
    std::vector<COLORREF> pixels;
    // Right and bottom are exclusive, as usual for a RECT. The fixed row-by-row order lets two
    // captures of the same area be compared as plain vectors.
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) pixels.push_back(GetPixel(dc, x, y));
    }
    ReleaseDC(dialog, dc);
    return pixels;
}

// Writes the whole dialog window, as drawn on screen, as a 24-bit BMP.
bool SaveScreenshot(HWND dialog, const char* path) {
    RECT rect{};
    GetWindowRect(dialog, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A positive height makes the rows run bottom-up, the order a BMP file uses, so the pixel
    // memory can be written out without flipping it.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    // Points into memory that belongs to the bitmap, so it must be written to the file before
    // DeleteObject.
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The window's own drawing, frame included.
    HDC window = GetWindowDC(dialog);
    BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY);
    ReleaseDC(dialog, window);
    // GDI may batch drawing calls; the flush makes sure the BitBlt has reached the bitmap's memory
    // before fwrite reads it directly.
    GdiFlush();
    // BMP rows are padded to a multiple of 4 bytes. A width of 335 needs 1005 bytes, which becomes
    // 1008; a width of 200 needs 600 and stays there.
    const int stride = (width * 3 + 3) & ~3;
    const DWORD size = static_cast<DWORD>(stride * height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // The pixels follow the two headers directly: 14 + 40 = 54 bytes. A 24-bit image has no colour
    // table in between.
    file.bfOffBits = sizeof(file) + sizeof(info.bmiHeader);
    file.bfSize = file.bfOffBits + size;
    bool ok = false;
    if (FILE* out = std::fopen(path, "wb")) {
        ok = std::fwrite(&file, sizeof(file), 1, out) == 1 &&
             std::fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, out) == 1 &&
             std::fwrite(bits, 1, size, out) == size;
        // fclose stands first so that it runs even after a failed write. Its result counts too,
        // because buffered data may reach the disk only at this point.
        ok = std::fclose(out) == 0 && ok;
    }
    // A bitmap must not be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

// A 24-bit BMP of a single colour.
void WriteBitmapFile(const std::wstring& path, int width, int height) {
    // The same 4-byte row padding as in SaveScreenshot. For the 200 x 30 banner the stride is 600,
    // the pixels take 18000 bytes and the file 18054.
    const int stride = (width * 3 + 3) & ~3;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + stride * height;
    // The same value in each byte gives equal blue, green and red, a mid grey; any padding bytes
    // get it too, which does no harm.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(stride * height), 0x80);
    FILE* out = _wfopen(path.c_str(), L"wb");
    // ASSERT_NE needs a function returning void, and on failure it leaves this helper but not the
    // test that called it.
    ASSERT_NE(out, nullptr);
    std::fwrite(&file, sizeof(file), 1, out);
    std::fwrite(&info, sizeof(info), 1, out);
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    std::fclose(out);
}

// Runs the dialog; `onInit` as the logic's OnInitDialog, `onShown` once the
// dialog is visible, `onCommand` for each command. A script that forgets to
// end the dialog is ended after 20 s with -100.
class ScriptedDialog : public platform::IDialogLogic {
public:
    // Optional. Runs inside OnInitDialog, before the tick timer is started.
    std::function<void(IDialogView&)> onInit;
    // Runs at most once for each assignment: OnTick moves it out and clears it before the call.
    std::function<void(HWND, IDialogView&)> onShown;
    // By default Exit and Escape end the dialog with their own id as the result. A test that
    // replaces this handler takes over the duty of ending the dialog.
    std::function<void(int, IDialogView&)> onCommand = [](int id, IDialogView& view) {
        if (id == platform::kIdCancel || id == platform::kIdOk) view.EndDialog(id);
    };
    std::vector<int> commands;

    // Returns the value that was given to EndDialog. s_pCurrent must be set before RunModal, since
    // the ticks start inside it, and is cleared afterwards so that a late tick stops its timer and
    // does not touch a script that may be gone.
    int Run(frontends::IFrontEnd& frontEnd) {
        s_pCurrent = this;
        const int result = frontEnd.Dialogs().RunModal(*this);
        s_pCurrent = nullptr;
        return result;
    }

    // Keeps the view for OnCommand and OnTick, which are not handed one, and starts the ticks that
    // later launch onShown.
    bool OnInitDialog(IDialogView& view) override {
        m_view = &view;
        if (onInit) onInit(view);
        // A timer without a window belongs to the thread and its callback runs from the message
        // loop. No tick can therefore come before m_started is set below. The system picks the
        // timer's id and passes it to OnTick, which is why it is not stored.
        SetTimer(nullptr, 0, 20, &ScriptedDialog::OnTick);
        m_started = GetTickCount();
        return true;
    }

    void OnCommand(int commandId) override {
        // Recorded before the handler runs, so the list also holds commands that the handler
        // ignores and the one that ends the dialog.
        commands.push_back(commandId);
        onCommand(commandId, *m_view);
    }

private:
    // Polls every 20 ms until the dialog is visible and then runs onShown from within the modal
    // loop, so the script acts on a live dialog on its own thread.
    static void CALLBACK OnTick(HWND, UINT, UINT_PTR timer, DWORD) {
        ScriptedDialog* self = s_pCurrent;
        if (!self) {
            KillTimer(nullptr, timer);
            return;
        }
        HWND dialog = FindThreadWindow(nullptr);
        if (self->onShown && dialog && IsWindowVisible(dialog)) {
            // The timer is stopped and the script taken out before it runs. A script may open a
            // message box, whose own message loop would deliver further ticks and start the script
            // a second time.
            KillTimer(nullptr, timer);
            auto script = std::move(self->onShown);
            // A moved-from std::function has an unspecified state, so it is emptied explicitly.
            self->onShown = nullptr;
            script(dialog, *self->m_view);
        } else if (GetTickCount() - self->m_started > 20000) {
            // The unsigned subtraction in the condition survives a wrap of the tick count: a start
            // at 0xFFFFFF00 and a present value of 0x100 give 0x200, or 512 ms.
            KillTimer(nullptr, timer);
            self->m_view->EndDialog(-100);
        }
    }

    // A timer callback carries no user pointer, so the running script is reached through this
    // static. That allows one ScriptedDialog to run at a time.
    static ScriptedDialog* s_pCurrent;
    // Not owned; null until OnInitDialog has been called.
    IDialogView* m_view = nullptr;
    DWORD m_started = 0;
};
ScriptedDialog* ScriptedDialog::s_pCurrent = nullptr;

class Win32Dialog : public ::testing::Test {
protected:
    // argc and argv are declared before frontEnd because members are initialised in declaration
    // order and the front end is created from them. argv ends with a null pointer, as for main.
    int argc = 1;
    char* argv[2] = {const_cast<char*>("test"), nullptr};
    std::unique_ptr<frontends::IFrontEnd> frontEnd = frontends::CreateGraphicalFrontEnd(argc, argv);
    ScriptedDialog script;
};

// One expected control. Position and size are in dialog units, which MapDialogRect turns into
// pixels by the dialog font: x by a quarter of its base width, y by an eighth of its base height.
// With base units of 6 x 13 pixels the 78 x 16 Update button becomes 117 x 26.
struct TemplateControl {
    int id;
    const wchar_t* kind;
    const wchar_t* text;
    int x, y, cx, cy;
};

// Template 102 in template order (unnamed controls have id -1).
const TemplateControl kTemplate[] = {
    {-1, L"Static", L"", 0, 25, 461, 425},
    {1006, L"Static", L"", 0, 0, 223, 25},
    {1019, L"Static", L"Firmware Updater", 14, 25, 195, 15},
    {1018, L"Static", L"Target Printer:", 19, 44, 185, 8},
    {1015, L"Static", L"Current Firmware Version:", 18, 75, 187, 8},
    {1010, L"Edit", L"", 43, 56, 138, 14},
    {1002, L"Edit", L"", 71, 86, 80, 14},
    {1003, L"Edit", L"", 72, 117, 80, 14},
    {1016, L"Static", L"Firmware for Update:", 19, 106, 185, 8},
    {1017, L"Static", L"Do you wish to proceed with the update?", 2, 139, 218, 8},
    {1000, L"Button", L"Update", 25, 152, 78, 16},
    {1, L"Button", L"Exit", 124, 152, 78, 16},
    {-1, L"Button", L"", 15, 38, 192, 99},
};

// Walks the dialog's children in sibling order beside kTemplate, so a control that is missing,
// added or moved within the template shifts the rows after it and fails there too.
TEST_F(Win32Dialog, TemplateMatchesTheLayoutInDialogUnits) {
    script.onShown = [](HWND dialog, IDialogView& view) {
        EXPECT_EQ(TextOf(dialog), L"Firmware Updater");
        const LONG style = GetWindowLongW(dialog, GWL_STYLE);
        const LONG exStyle = GetWindowLongW(dialog, GWL_EXSTYLE);
        EXPECT_TRUE(style & WS_CAPTION);
        EXPECT_TRUE(style & DS_MODALFRAME);
        EXPECT_FALSE(style & WS_SYSMENU) << "no system menu, no close button";
        EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
        EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
        EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);

        RECT size{0, 0, 223, 174};
        MapDialogRect(dialog, &size);
        RECT client{};
        GetClientRect(dialog, &client);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);

        HWND child = GetWindow(dialog, GW_CHILD);
        for (const TemplateControl& c : kTemplate) {
            ASSERT_NE(child, nullptr) << c.id;
            wchar_t cls[64] = {};
            GetClassNameW(child, cls, 64);
            EXPECT_EQ(_wcsicmp(cls, c.kind), 0) << c.id << " is " << cls;
            // The id of an unnamed control may come back as 65535, the 16-bit form of -1. The cast
            // to short turns it into -1 and leaves ids such as 1019 as they are.
            EXPECT_EQ(static_cast<int>(static_cast<short>(GetDlgCtrlID(child))), c.id);
            // The class is checked as well, because the low style bits mean different things for
            // edits and buttons and could equal SS_BITMAP by chance.
            const bool picture = (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP &&
                                 _wcsicmp(cls, L"Static") == 0;
            // A picture's window text is its bitmap's resource ordinal.
            if (!picture) {
                EXPECT_EQ(TextOf(child), c.text) << c.id;
            }
            // The dialog manager places each control at its mapped origin
            // with its mapped size.
            RECT origin{c.x, c.y, 0, 0};
            // The size is mapped apart from the origin because each is rounded on its own. At 1.5
            // pixels per unit, a label at x 19 with width 185 is 277.5 pixels wide before
            // rounding; subtracting two rounded edges could give another pixel count.
            RECT size{0, 0, c.cx, c.cy};
            MapDialogRect(dialog, &origin);
            MapDialogRect(dialog, &size);
            const RECT actual = ClientRectOf(child, dialog);
            EXPECT_EQ(actual.left, origin.left) << c.id;
            EXPECT_EQ(actual.top, origin.top) << c.id;
            if (picture) {
                // Pictures take their bitmap's own pixel size.
                const SIZE bitmap = c.id == 1006 ? SIZE{335, 41} : SIZE{691, 691};
                EXPECT_EQ(actual.right - actual.left, bitmap.cx) << c.id;
                EXPECT_EQ(actual.bottom - actual.top, bitmap.cy) << c.id;
            } else {
                EXPECT_EQ(actual.right - actual.left, size.right) << c.id;
                EXPECT_EQ(actual.bottom - actual.top, size.bottom) << c.id;
            }
            child = GetWindow(child, GW_HWNDNEXT);
        }
        // The one addition: the progress bar, hidden until used.
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetDlgCtrlID(child), 1020);
        EXPECT_FALSE(IsWindowVisible(child));

        const LONG editStyle = GetWindowLongW(GetDlgItem(dialog, 1010), GWL_STYLE);
        EXPECT_TRUE(editStyle & ES_READONLY);
        EXPECT_TRUE(editStyle & ES_CENTER);
        EXPECT_TRUE(editStyle & ES_AUTOHSCROLL);
        EXPECT_TRUE(editStyle & WS_TABSTOP);
        // The low word is the default button's id, the high word confirms that there is one. It is
        // id 1, so Enter leads to Exit and not to Update.
        EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(1, DC_HASDEFID));
        // 7 is the id of no control in the template, so this result shows that the script ran to
        // its end.
        view.EndDialog(7);
    };
    EXPECT_EQ(script.Run(*frontEnd), 7);
}

// Settings are made in onInit and checked in onShown, so they must survive the dialog's being
// shown. The banner file stays on disk until Run has returned.
TEST_F(Win32Dialog, ViewSetsTextsFontsIconsAndTheBannerFile) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring banner = std::wstring(temp) + L"tessivon-test-banner.bmp";
    WriteBitmapFile(banner, 200, 30);
    script.onInit = [&](IDialogView& view) {
        EXPECT_EQ(view.GetControlText(1000), u"Update");
        view.SetControlText(1000, u"Aktualisieren");
        view.SetControlText(1010, u"Card Printer Front Desk");
        // Copies the path one code unit at a time, which is enough because wchar_t on Windows is
        // 16 bits wide, like the view's characters.
        EXPECT_TRUE(view.SetPictureFromFile(1006, WString(banner.begin(), banner.end())));
        // A file that cannot be loaded must return false and leave the earlier banner in place;
        // the 200 x 30 check in onShown relies on that.
        EXPECT_FALSE(view.SetPictureFromFile(1006, u"C:\\no\\such\\banner.bmp"));
        view.SetControlFont(1019, u"Arial Black", 130);
        view.SetControlFont(1018, u"Microsoft Sans Serif", 80);
        view.SetWindowIcons();
    };
    script.onShown = [](HWND dialog, IDialogView& view) {
        EXPECT_EQ(TextOf(GetDlgItem(dialog, 1000)), L"Aktualisieren");
        EXPECT_EQ(TextOf(dialog), L"Firmware Updater");
        EXPECT_EQ(view.GetControlText(1010), u"Card Printer Front Desk");

        const RECT banner = ClientRectOf(GetDlgItem(dialog, 1006), dialog);
        EXPECT_EQ(banner.right - banner.left, 200);
        EXPECT_EQ(banner.bottom - banner.top, 30);

        HDC dc = GetDC(dialog);
        const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(dialog, dc);
        struct {
            int id;
            const wchar_t* face;
            int tenths;
        } fonts[] = {{1019, L"Arial Black", 130}, {1018, L"Microsoft Sans Serif", 80}};
        for (const auto& f : fonts) {
            auto font =
                reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, f.id, WM_GETFONT, 0, 0));
            LOGFONTW logFont{};
            ASSERT_TRUE(GetObjectW(font, sizeof(logFont), &logFont));
            EXPECT_STREQ(logFont.lfFaceName, f.face);
            // Sizes are in tenths of a point and an inch has 72 points, hence 720. At 96 dpi, 130
            // gives -17 and 80 gives -11. The negative sign asks for character height and not cell
            // height.
            EXPECT_EQ(logFont.lfHeight, -MulDiv(f.tenths, dpi, 720));
            EXPECT_EQ(logFont.lfWeight, FW_DONTCARE);
            EXPECT_EQ(logFont.lfCharSet, DEFAULT_CHARSET);
        }
        EXPECT_NE(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0), 0);
        EXPECT_NE(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0), 0);
        EXPECT_NE(SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0), 0);
        view.EndDialog(1);
    };
    EXPECT_EQ(script.Run(*frontEnd), 1);
    DeleteFileW(banner.c_str());
}

// Sends the dialog the colour message itself, with a private device context, and then reads what
// the handler left in that context. This checks the colours without depending on pixels.
TEST_F(Win32Dialog, LabelsAreTransparentAndTheTitleIsBlue) {
    script.onShown = [](HWND dialog, IDialogView& view) {
        HDC dc = CreateCompatibleDC(nullptr);
        // An unlikely colour set beforehand: finding it again shows that the handler left the text
        // colour alone.
        const COLORREF marker = RGB(1, 2, 3);
        for (int id : {1015, 1016, 1017, 1018, 1019}) {
            // Reset on each round, because the handler's settings stay in the context and would
            // otherwise make the next label pass unearned.
            SetBkMode(dc, OPAQUE);
            SetTextColor(dc, marker);
            const LRESULT brush =
                SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
            EXPECT_EQ(reinterpret_cast<HGDIOBJ>(brush), GetStockObject(NULL_BRUSH)) << id;
            EXPECT_EQ(GetBkMode(dc), TRANSPARENT) << id;
            EXPECT_EQ(GetTextColor(dc), id == 1019 ? RGB(0, 190, 255) : marker) << id;
        }
        // Other statics (the read-only edits) keep the default colours.
        SetBkMode(dc, OPAQUE);
        // A read-only edit asks its parent for colours with WM_CTLCOLORSTATIC, like a label, so
        // the handler has to tell the two apart by control.
        SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, 1010)));
        EXPECT_EQ(GetBkMode(dc), OPAQUE);
        DeleteDC(dc);

        // A shorter text leaves no trace of the longer one: the parent
        // repaints behind the label when its text is set.
        HWND label = GetDlgItem(dialog, 1017);
        const RECT area = ClientRectOf(label, dialog);
        // The empty label's area is the reference picture for the comparison at the end.
        view.SetControlText(1017, u"");
        const auto empty = Capture(dialog, area);
        view.SetControlText(1017, u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
        const auto full = Capture(dialog, area);
        // Without this check the last comparison would also hold if the label never drew anything.
        EXPECT_NE(full, empty) << "the long text was drawn";
        view.SetControlText(1017, u"");
        EXPECT_EQ(Capture(dialog, area), empty) << "the old text was left behind";
        view.EndDialog(1);
    };
    EXPECT_EQ(script.Run(*frontEnd), 1);
}

// Enter must arrive as kIdOk although the focus is in an edit, and Escape as kIdCancel although
// the dialog has no cancel button.
TEST_F(Win32Dialog, EnterPressesTheDefaultButtonAndEscapeSendsCancel) {
    script.onShown = [](HWND dialog, IDialogView&) {
        HWND edit = GetDlgItem(dialog, 1010);
        SetFocus(edit);
        // Posted, not sent, so that the keys pass through the modal loop, where dialog keys are
        // turned into commands. They are handled in this order once the script has returned.
        PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
    };
    // kIdOk is ignored here; with the default handler Enter would end the dialog before Escape was
    // handled.
    script.onCommand = [](int id, IDialogView& view) {
        if (id == platform::kIdCancel) view.EndDialog(id);
    };
    EXPECT_EQ(script.Run(*frontEnd), platform::kIdCancel);
    EXPECT_EQ(script.commands, (std::vector<int>{platform::kIdOk, platform::kIdCancel}));
}

// The client height of the dialog in dialog units, as mapped.
bool ClientHeightIs(HWND dialog, int dialogUnits) {
    // The height is mapped to pixels in the same way as the dialog's own size, so rounding affects
    // both sides of the comparison alike.
    RECT size{0, 0, 0, dialogUnits};
    MapDialogRect(dialog, &size);
    RECT client{};
    GetClientRect(dialog, &client);
    return client.bottom == size.bottom;
}

// Plays a whole update inside the handler of the Update command. The modal loop is blocked
// meanwhile, so whatever happens to messages during the wait happens inside the view calls and the
// adapted clock's Sleep.
TEST_F(Win32Dialog, UpdateRunsOnceWhileItWaitsAndShowsProgress) {
    VirtualClock base;
    // Sleeps asked of `clock` end up in `base`, which records them without waiting. The 20 s of
    // this test therefore pass in virtual time.
    platform::IClock& clock = frontEnd->AdaptClock(base);
    HWND seenDialog = nullptr;
    std::vector<int> progress;
    // The phase label's text at each look, and whether the warning showed.
    std::vector<std::wstring> phases;
    // Combined with AND at each look, so a single look without the warning leaves it false for
    // good.
    bool keepConnectedWhileBusy = true;
    script.onShown = [&](HWND dialog, IDialogView&) {
        seenDialog = dialog;
        // Posted, so that this script returns first and the click reaches the dialog through its
        // modal loop.
        PostMessageW(GetDlgItem(dialog, 1000), BM_CLICK, 0, 0);
    };
    script.onCommand = [&](int id, IDialogView& view) {
        if (id != 1000) return;
        HWND dialog = seenDialog;
        HWND bar = GetDlgItem(dialog, 1020);
        view.BeginWaitCursor();
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
        HWND phase = GetDlgItem(dialog, 1021);
        HWND keepConnected = GetDlgItem(dialog, 1022);
        // Measured before any progress is shown, to prove later that the dialog's growth did not
        // move the buttons.
        const RECT exitPlace = ClientRectOf(GetDlgItem(dialog, 1), dialog);
        EXPECT_FALSE(IsWindowVisible(phase));
        EXPECT_FALSE(IsWindowVisible(keepConnected));
        const auto look = [&] {
            phases.push_back(IsWindowVisible(phase) ? TextOf(phase) : L"(hidden)");
            keepConnectedWhileBusy =
                keepConnectedWhileBusy && IsWindowVisible(keepConnected) &&
                TextOf(keepConnected) == L"Do not switch off or unplug the printer.";
        };
        // Half of the bytes: the bar is expected at 500 of 1000 and the label at "0.5 / 1.0 KB".
        view.ShowProgress(ProgressPhase::kSending, 512, 1024);
        look();
        // The dialog grew below its buttons; the buttons stayed.
        EXPECT_TRUE(ClientHeightIs(dialog, 198));
        const RECT exitNow = ClientRectOf(GetDlgItem(dialog, 1), dialog);
        EXPECT_EQ(exitNow.top, exitPlace.top);
        EXPECT_EQ(exitNow.left, exitPlace.left);
        EXPECT_TRUE(IsWindowVisible(bar));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1000)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1)));
        progress.push_back(static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)));
        // Commands that arrive while the update waits are not run.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(1000, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, 1000)));
        // Neither posted command may reach the script, neither now nor after the handler returns:
        // the recorded list must hold the first 1000 alone.
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        view.ShowProgress(ProgressPhase::kWaiting, 0, 20000);
        look();
        clock.Sleep(10000);
        look();
        progress.push_back(static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)));
        // Brings the wait to 19050 of 20000 ms. The 950 ms left must read "1 s left", so the
        // countdown rounds up and does not show 0 while time remains.
        clock.Sleep(9050);
        look();
        clock.Sleep(950);
        progress.push_back(static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)));
        view.ShowProgress(ProgressPhase::kDone, 0, 0);
        EXPECT_FALSE(IsWindowVisible(bar));
        // Both phases are over: the band goes, and the dialog is its own
        // size again.
        EXPECT_FALSE(IsWindowVisible(phase));
        EXPECT_FALSE(IsWindowVisible(keepConnected));
        EXPECT_TRUE(ClientHeightIs(dialog, 174));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 1000)));
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT)) << "kept while messages flowed";
        view.EndWaitCursor();
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
        view.EndDialog(1);
    };
    EXPECT_EQ(script.Run(*frontEnd), 1);
    EXPECT_EQ(script.commands, std::vector<int>{1000});
    EXPECT_EQ(progress, (std::vector<int>{500, 500, 1000}));
    EXPECT_EQ(phases, (std::vector<std::wstring>{
                          L"Sending the firmware to the printer... 0.5 / 1.0 KB",
                          L"The printer is installing the firmware: 20 s left",
                          L"The printer is installing the firmware: 10 s left",
                          L"The printer is installing the firmware: 1 s left",
                      }));
    EXPECT_TRUE(keepConnectedWhileBusy);
    // The three waits of 10000, 9050 and 950 ms must reach the base clock as 20000 in sum, however
    // they were divided on the way.
    std::uint32_t total = 0;
    for (auto ms : base.slept) total += ms;
    EXPECT_EQ(total, 20000u) << "the waits add up to what was asked";
    EXPECT_GT(base.slept.size(), 2u) << "the wait was sliced";
}

TEST_F(Win32Dialog, BoxesHaveNoOwnerBeforeTheDialogAndTheDialogAfter) {
    // A box is closed by a timer once it is up; it records its owner.
    static HWND s_owner;
    static std::wstring s_text;
    static HWND s_except;
    auto closeBox = [](HWND, UINT, UINT_PTR timer, DWORD) {
        HWND box = FindThreadWindow(s_except);
        // The box is not up yet; the timer keeps running and the next tick looks again.
        if (!box) return;
        KillTimer(nullptr, timer);
        s_owner = GetWindow(box, GW_OWNER);
        // 0xFFFF is the id under which a message box holds its text, the 16-bit form of -1.
        s_text = TextOf(GetDlgItem(box, 0xFFFF));
        // Answers the retry box with Retry. The boxes that have just an OK button are closed by
        // the same command and are expected to report kOk.
        PostMessageW(box, WM_COMMAND, IDRETRY, 0);
    };
    s_except = nullptr;
    // A value that no real owner has, so the null expected below must have been written by
    // closeBox.
    s_owner = reinterpret_cast<HWND>(1);
    SetTimer(nullptr, 0, 20, closeBox);
    EXPECT_EQ(frontEnd->MessageBoxes().Show(u"Could not connect", u"Firmware Updater",
                                            MbButtons::kRetryCancel, MbIcon::kExclamation),
              MbResult::kRetry);
    EXPECT_EQ(s_owner, nullptr);
    EXPECT_EQ(s_text, L"Could not connect");

    script.onShown = [&](HWND dialog, IDialogView& view) {
        // The dialog has the same window class as a message box, so it is left out of the search;
        // otherwise closeBox could take the dialog for the box.
        s_except = dialog;
        SetTimer(nullptr, 0, 20, closeBox);
        EXPECT_EQ(view.MessageBox(u"Error opening data file!", u"Firmware Updater", MbButtons::kOk,
                                  MbIcon::kNone),
                  MbResult::kOk);
        EXPECT_EQ(s_owner, dialog);
        // closeBox stops its own timer, so each box needs a new one. This second box goes through
        // the front end and not the view, and must still be owned by the dialog.
        SetTimer(nullptr, 0, 20, closeBox);
        frontEnd->MessageBoxes().Show(u"x", u"Firmware Updater", MbButtons::kOk, MbIcon::kNone);
        EXPECT_EQ(s_owner, dialog);
        view.EndDialog(1);
    };
    EXPECT_EQ(script.Run(*frontEnd), 1);
}

// A silent printer before the dialog: the busy window, titled like the
// program and saying that it waits, is up once the wait has passed 2 s, stays
// while a query gives up, and goes when the printer answers or the dialog
// appears; with the dialog up it stays away.
TEST_F(Win32Dialog, BusyWindowCoversSilentWaitsBeforeTheDialog) {
    platform::IWaitObserver& waits = frontEnd->WaitObserver();
    // Looked up afresh on each call, and a window that exists but is hidden counts as not shown.
    const auto busyShown = [] {
        HWND busy = FindWindowW(L"TessivonBusyWindow", nullptr);
        return busy != nullptr && IsWindowVisible(busy);
    };
    waits.OnPrinterSilent(1500);
    // The limit itself: exactly 2000 ms is still too early for the window.
    waits.OnPrinterSilent(2000);
    EXPECT_FALSE(busyShown()) << "not before 2 s have passed";
    waits.OnPrinterSilent(5100);
    ASSERT_TRUE(busyShown());
    HWND busy = FindWindowW(L"TessivonBusyWindow", nullptr);
    EXPECT_EQ(TextOf(busy), L"Firmware Updater");
    EXPECT_EQ(TextOf(GetWindow(busy, GW_CHILD)), L"Waiting for the printer to answer...");
    EXPECT_FALSE(GetWindowLongW(busy, GWL_STYLE) & WS_SYSMENU) << "closing it cannot end a wait";
    waits.OnWaitEnded(true);
    EXPECT_FALSE(busyShown()) << "the printer answered";

    // Each flag starts with the opposite of its expected value, so a script that never ran makes
    // the test fail.
    bool shownDuringInit = false;
    bool shownAfterGivingUp = false;
    bool shownWithDialog = true;
    bool shownForLaterWait = true;
    script.onInit = [&](IDialogView&) {
        waits.OnPrinterSilent(5100);
        shownDuringInit = busyShown();
        // false reports a query that gave up without an answer. The printer is still silent, so
        // the window must stay, unlike after the true above.
        waits.OnWaitEnded(false);
        shownAfterGivingUp = busyShown();
    };
    script.onShown = [&](HWND, IDialogView& view) {
        // The window was still up when onInit ended, so finding it gone here shows that the
        // dialog's appearance removed it.
        shownWithDialog = busyShown();
        waits.OnPrinterSilent(10200);
        shownForLaterWait = busyShown();
        view.EndDialog(1);
    };
    EXPECT_EQ(script.Run(*frontEnd), 1);
    EXPECT_TRUE(shownDuringInit);
    EXPECT_TRUE(shownAfterGivingUp);
    EXPECT_FALSE(shownWithDialog);
    EXPECT_FALSE(shownForLaterWait);
}

// Cancel in the busy window gives up the wait: the window goes and the front
// end tells the session so (which then ends the run as "Exit" does). The wait
// stays given up, without the window, until the printer answers; a wait
// after that is a new one.
TEST_F(Win32Dialog, BusyWindowCancelGivesUpTheWait) {
    platform::IWaitObserver& waits = frontEnd->WaitObserver();
    waits.OnPrinterSilent(5100);
    HWND busy = FindWindowW(L"TessivonBusyWindow", nullptr);
    ASSERT_TRUE(busy != nullptr && IsWindowVisible(busy));
    HWND cancel = FindWindowExW(busy, nullptr, L"Button", nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(TextOf(cancel), L"Cancel");
    EXPECT_TRUE(IsWindowVisible(cancel) && IsWindowEnabled(cancel));
    RECT button{};
    RECT window{};
    GetWindowRect(cancel, &button);
    GetClientRect(busy, &window);
    MapWindowPoints(nullptr, busy, reinterpret_cast<POINT*>(&button), 2);
    EXPECT_TRUE(button.left >= 0 && button.right <= window.right && button.bottom <= window.bottom)
        << "the button lies inside the window";
    EXPECT_FALSE(waits.UserGaveUp());

    // Sent, not posted: no message loop runs in this test, and the click has been handled in full
    // by the time the call returns.
    SendMessageW(cancel, BM_CLICK, 0, 0);
    EXPECT_TRUE(waits.UserGaveUp());
    EXPECT_FALSE(IsWindowVisible(busy));
    waits.OnPrinterSilent(10200);
    EXPECT_FALSE(IsWindowVisible(busy)) << "a wait given up shows no window again";
    EXPECT_TRUE(waits.UserGaveUp());

    waits.OnWaitEnded(true);
    EXPECT_FALSE(waits.UserGaveUp());
    waits.OnPrinterSilent(5100);
    // The same handle is visible again, so giving up must hide the window and not destroy it.
    EXPECT_TRUE(IsWindowVisible(busy)) << "a new wait";
    // Ends the new wait, so that the busy window does not stay up after the test.
    waits.OnWaitEnded(true);
}

// Saves the dialog as a person sees it, for a look at the layout. The file
// name comes from TESSIVON_SCREENSHOT (skipped without it).
TEST_F(Win32Dialog, Screenshot) {
    const char* path = std::getenv("TESSIVON_SCREENSHOT");
    // An empty variable counts as not set.
    if (!path || !*path) GTEST_SKIP() << "TESSIVON_SCREENSHOT not set";
    script.onInit = [](IDialogView& view) {
        view.SetControlFont(1019, u"Arial Black", 130);
        for (int id : {1015, 1018, 1017, 1016})
            view.SetControlFont(id, u"Microsoft Sans Serif", 80);
        view.SetControlText(1010, u"Card Printer Front Desk");
        view.SetControlText(1002, u"E1.05");
        view.SetControlText(1003, u"E2.10");
        view.SetWindowIcons();
    };
    script.onShown = [&](HWND dialog, IDialogView& view) {
        UpdateWindow(dialog);
        // RDW_UPDATENOW paints the dialog and its children before the call returns. Ordinary paint
        // messages would wait for the modal loop, which cannot go on until this script is done,
        // and the picture could miss controls.
        RedrawWindow(dialog, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        EXPECT_TRUE(SaveScreenshot(dialog, path));
        view.EndDialog(1);
    };
    EXPECT_EQ(script.Run(*frontEnd), 1);
}

}  // namespace
