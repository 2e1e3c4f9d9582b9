// The Win32 views in this process, under Wine on a virtual display: what
// only real controls show. The layout as built (places, texts, tab order,
// groups), every glyph in the font and every label's room, and the wiring
// of clicks, typing, choices and menus to the rules. Messages are recorded,
// never shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "serial/ComPort.h"
#include "settings/SettingsFile.h"
#include "tests/support/WindowTest.h"
#include "ui/Layout.h"
#include "modbus/ModbusProcs.h"
#include "win32/Dialogs.h"
#include "win32/Monitor.h"
#include "win32/Unit1.h"

using namespace tavrelo;
using ui::Control;
namespace fs = std::filesystem;

namespace {

// Drains the thread's queue without blocking, so each check sees what sent and posted messages
// caused. A message that DialogMessage reports as handled skips translation and dispatch.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (win32::Form::DialogMessage(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Reads the whole file as raw bytes, so "\r\n" stays as written when compared with expected
// settings text. A file that cannot be opened gives an empty string.
std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only BST_CHECKED counts; an indeterminate state reads as unchecked.
bool Checked(HWND h) { return SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED; }

class Win32View : public test::WindowTest {
protected:
    // Fixes the decimal separator at a comma whatever the machine's locale, so a typed full stop
    // must become "," (see the "2,5" check below).
    void SetUp() override {
        ui::SetDecimalSeparatorSource([] { return std::string(","); });
        // Every message the rules raise is recorded here instead of being shown, so tests can
        // assert on its kind, caption and text.
        ui::SetMessageSink([this](const ui::Message& m) { messages.push_back(m); });
    }
    // With an empty iniText nothing is written, and the form gets the ini path holding whatever it
    // held before.
    win32::TForm1& Open(const std::string& iniText = "") {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the form is built.
        if (!iniText.empty()) std::ofstream(ini, std::ios::binary) << iniText;
        // A second Open builds the new form first and then destroys the previous one.
        form = std::make_unique<win32::TForm1>(ini.string());
        form->Show();
        // Pumping after Show lets creation and first layout messages run before any check.
        Pump();
        return *form;
    }
    // A Control value is the child window's dialog item id, so the cast gives GetDlgItem its id.
    HWND Item(Control c) { return GetDlgItem(form->Hwnd(), static_cast<int>(c)); }
    void Click(Control c) {
        // BM_CLICK presses and releases the button, so the parent gets BN_CLICKED as from the
        // mouse. The pump then runs whatever the handler posted.
        SendMessageW(Item(c), BM_CLICK, 0, 0);
        Pump();
    }
    void Type(Control c, const wchar_t* text) {
        SendMessageW(Item(c), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));  // EN_CHANGE, as typing gives
        Pump();
    }
    void Menu(Control item) {
        // Notification code 0 with no control handle is what a menu choice sends, so the form's
        // menu handling runs without the menu being opened.
        SendMessageW(form->Hwnd(), WM_COMMAND, MAKEWPARAM(static_cast<int>(item), 0), 0);
        Pump();
    }
    bool MenuChecked(Control item) {
        // MF_BYCOMMAND finds the item anywhere in the bar, submenus included; the mask leaves only
        // the checked bit.
        return GetMenuState(GetMenu(form->Hwnd()), static_cast<UINT>(item), MF_BYCOMMAND) & MF_CHECKED;
    }
    // The brush the window paints a numeric field's background with.
    HBRUSH FieldBrush(Control c) {
        // A real DC of the field goes in WPARAM, because a WM_CTLCOLOREDIT handler may set colours
        // on it. It is released once the brush is returned.
        HDC dc = GetDC(Item(c));
        auto b = reinterpret_cast<HBRUSH>(SendMessageW(form->Hwnd(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                                       reinterpret_cast<LPARAM>(Item(c))));
        ReleaseDC(Item(c), dc);
        return b;
    }

    // Filled by the sink set in SetUp; a test clears it between steps that each expect one
    // message.
    std::vector<ui::Message> messages;
    std::unique_ptr<win32::TForm1> form;
};

// Every text of every form and menu, with the glyphs the font must have.
std::vector<std::string> AllTexts() {
    std::vector<std::string> texts;
    // Only these four tables are read. The monitor form's texts are not included, and of the menu
    // titles only the two named below are.
    for (const ui::FormLayout* f : {&ui::MainWindowForm(), &ui::OptionsForm(), &ui::ConnectForm(), &ui::DeviceForm()}) {
        texts.push_back(f->caption);
        for (const auto& c : f->controls) texts.push_back(c.text);
    }
    for (const auto& m : ui::MainMenu()) texts.push_back(m.text);
    for (const auto& item : ui::BaudRateItems()) texts.push_back(item);
    texts.push_back(ui::MenuTitle(Control::N1));
    texts.push_back(ui::MenuTitle(Control::NService));
    return texts;
}

// The pixels `text` takes in the font of control `hwnd`.
SIZE Extent(HWND hwnd, const std::wstring& text) {
    SIZE size{};
    HDC dc = GetDC(hwnd);
    // The control's own font is selected, because the DC's default font would measure other
    // widths. The old object goes back before the DC is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size;
}

// What a form's controls must hold at the DPI it is laid out for: the place
// the table gives, scaled; every text inside its control, in the control's
// own font; and no two controls over each other but a frame and what it
// holds.
void CheckForm(const win32::Form& f, const ui::FormLayout& layout) {
    // Every expected pixel value goes through win32::Scaled at the form's current DPI, so one
    // table checks any DPI the form is at.
    const UINT dpi = f.Dpi();
    auto S = [dpi](int px) { return win32::Scaled(px, dpi); };
    RECT client{};
    GetClientRect(f.Hwnd(), &client);
    // The options table gives the outer window size, so its client size is not compared here; its
    // outer size is checked in the dialog test.
    const bool outer = &layout == &ui::OptionsForm();  // that one gives its outer size
    if (!outer) {
        // The client size may be up to 2 pixels off the scaled table size; the positions below
        // must match exactly.
        EXPECT_NEAR(client.right, S(layout.clientWidth), 2) << layout.name << " at " << dpi;
        EXPECT_NEAR(client.bottom, S(layout.clientHeight), 2) << layout.name << " at " << dpi;
    }
    std::map<Control, RECT> rects;
    for (const ui::ControlEntry& c : layout.controls) {
        HWND h = f.Item(c.id);
        ASSERT_NE(h, nullptr) << c.name;
        RECT r{};
        GetWindowRect(h, &r);
        // Treats the RECT as two POINTs and maps them from screen to the form's client
        // coordinates, so they compare with the table's client rectangle.
        MapWindowPoints(nullptr, f.Hwnd(), reinterpret_cast<POINT*>(&r), 2);
        rects[c.id] = r;
        const int width = r.right - r.left, height = r.bottom - r.top;
        const ui::Rect want = ui::ClientRect(layout, c.id);
        const std::string at = std::string(layout.name) + "." + c.name + " at " + std::to_string(dpi) + " dpi";
        EXPECT_EQ(r.left, S(want.left)) << at;
        EXPECT_EQ(r.top, S(want.top)) << at;
        const SIZE text = Extent(h, win32::Wide(c.text));
        switch (c.kind) {
            // A label only has to hold its text; its table size is not checked.
            case ui::ControlKind::Label:
                EXPECT_GE(width, text.cx) << at;
                EXPECT_GE(height, text.cy) << at;
                break;
            case ui::ControlKind::RadioButton:
                EXPECT_GE(width, S(want.width)) << at;
                // A radio button needs room for a glyph of 13 scaled pixels, a 4-pixel gap and its
                // text. For example, with S(13)=13, S(4)=4 and a 60-pixel text, the button must be
                // at least 77 pixels wide.
                EXPECT_GE(width, S(13) + S(4) + text.cx) << at << ": the glyph and its text";
                // The height must fit the taller of glyph and text.
                EXPECT_GE(height, std::max<LONG>(S(13), text.cy)) << at;
                break;
            case ui::ControlKind::ComboBox: {
                EXPECT_GE(width, S(want.width)) << at;
                // Every item beside the list's button.
                const int button = win32::ScrollBarWidth(dpi);
                for (const auto& item : ui::BaudRateItems())
                    EXPECT_LE(Extent(h, win32::Wide(item)).cx + button + S(6), width) << at << ": " << item;
                break;
            }
            case ui::ControlKind::Button:
            case ui::ControlKind::GroupBox:
            case ui::ControlKind::RadioGroup:
                // Wider only where its text needs it.
                EXPECT_GE(width, S(want.width)) << at;
                // A width beyond the table's is allowed only as far as the caption needs. For
                // example, with S(want.width)=75, S(11)=11 and a 90-pixel text, anything from 75
                // to 101 pixels passes.
                EXPECT_LE(width, std::max<int>(S(want.width), text.cx + S(11))) << at;
                EXPECT_EQ(height, S(want.height)) << at;
                break;
            default:
                // Every other kind must match the table exactly on both sides.
                EXPECT_EQ(width, S(want.width)) << at;
                EXPECT_EQ(height, S(want.height)) << at;
                break;
        }
        if (c.kind == ui::ControlKind::Button) {
            // A button keeps at least 8 scaled pixels beside its text.
            EXPECT_LE(text.cx + S(8), width) << at;
            EXPECT_LE(text.cy, height) << at;
        }
        if (c.kind == ui::ControlKind::GroupBox || c.kind == ui::ControlKind::RadioGroup) {
            EXPECT_LE(text.cx + S(11), width) << at << ": the caption after its inset";
        }
    }
    // One control holds another when it is among its parents in the table.
    auto holds = [&](Control outerId, Control inner) {
        // Walks inner's parent chain through the table until Find yields no entry; a match
        // anywhere on the chain means nesting at any depth.
        for (const ui::ControlEntry* e = ui::Find(layout, inner); e; e = ui::Find(layout, e->parent))
            if (e->parent == outerId) return true;
        return false;
    };
    for (const ui::ControlEntry& a : layout.controls)
        for (const ui::ControlEntry& b : layout.controls) {
            // Each unordered pair is checked once, since a.id < b.id. A frame and anything nested
            // in it are exempt, since a group box lies over its buttons.
            if (a.id >= b.id || holds(a.id, b.id) || holds(b.id, a.id)) continue;
            RECT overlap{};
            // IntersectRect reports only shared area; rectangles that merely touch pass, because
            // right and bottom are exclusive.
            EXPECT_FALSE(IntersectRect(&overlap, &rects[a.id], &rects[b.id]))
                << layout.name << ": " << a.name << " and " << b.name << " overlap at " << dpi << " dpi";
        }
}

}  // namespace

TEST_F(Win32View, TheWindowIsTheLayoutTableAtItsDpi) {
    Open();
    const ui::FormLayout& layout = ui::MainWindowForm();
    // When the environment sets TAVRELO_TEST_DPI, the window must be at that DPI. Otherwise any
    // DPI passes, and the table is checked at whatever the window has.
    if (const char* dpi = std::getenv("TAVRELO_TEST_DPI")) {
        EXPECT_EQ(form->Dpi(), static_cast<UINT>(std::atoi(dpi)));
    }
    EXPECT_EQ(win32::WindowText(form->Hwnd()), win32::Wide(layout.caption));
    // A fixed-size window: it can be minimised, but it has no maximise box and no sizing border.
    const LONG_PTR style = GetWindowLongPtrW(form->Hwnd(), GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    CheckForm(*form, layout);
    // The figure the test script prints for each DPI.
    RECT client{};
    GetClientRect(form->Hwnd(), &client);
    std::printf("client area of the main window: %ld x %ld at %u dpi\n", client.right, client.bottom, form->Dpi());

    HWND rates = Item(Control::CBBaudRate);
    // Eleven rates; index 10 is the last, and its full text, unit included, is compared.
    ASSERT_EQ(SendMessageW(rates, CB_GETCOUNT, 0, 0), 11);
    wchar_t item[32] = {};
    SendMessageW(rates, CB_GETLBTEXT, 10, reinterpret_cast<LPARAM>(item));
    EXPECT_EQ(std::wstring(item), L"115200 бит/с");

    // The keyboard order, and a group for each set of radio buttons.
    for (std::size_t i = 0; i + 1 < layout.tabOrder.size(); ++i) {
        HWND from = Item(layout.tabOrder[i]);
        EXPECT_EQ(GetWindow(from, GW_HWNDNEXT), Item(layout.tabOrder[i + 1])) << static_cast<int>(layout.tabOrder[i]);
    }
    auto group = [&](Control c) { return (GetWindowLongPtrW(Item(c), GWL_STYLE) & WS_GROUP) != 0; };
    // WS_GROUP marks the first control of a group, and a group runs until the next one. These must
    // start groups, which also makes BProg1 and BRead end the radio groups before them.
    for (Control c : {Control::RBMaster, Control::BProg1, Control::RBEven, Control::RGStopBit_0, Control::BRead})
        EXPECT_TRUE(group(c)) << static_cast<int>(c);
    // These must not start a group, so each joins the group of the radio button before it.
    for (Control c : {Control::RBSlave, Control::RBNo, Control::RBOdd, Control::RGStopBit_1})
        EXPECT_FALSE(group(c)) << static_cast<int>(c);

    // The menus, each with its mnemonic.
    HMENU bar = GetMenu(form->Hwnd());
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    wchar_t title[64] = {};
    // Positions 0 and 1 are the two top menus; "&" marks the mnemonic letter.
    GetMenuStringW(bar, 0, title, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(title), L"&Порт связи");  // Alt+П
    GetMenuStringW(bar, 1, title, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(title), L"&Сервис");
    // MF_BYCOMMAND finds the item inside its submenu, and WithoutMnemonic strips the "&" so only
    // the shown text is compared.
    GetMenuStringW(bar, static_cast<UINT>(Control::NDevice), title, 64, MF_BYCOMMAND);
    EXPECT_EQ(ui::WithoutMnemonic(win32::Utf8(title)), "Устройство…");
}

TEST_F(Win32View, EveryGlyphIsInTheFont) {
    Open();
    HDC dc = GetDC(form->Hwnd());
    // The form's font is selected, so the glyph lookup uses the face the controls draw with.
    HGDIOBJ old = SelectObject(dc, form->Font());
    for (const std::string& text : AllTexts()) {
        const std::wstring w = win32::Wide(text);
        if (w.empty()) continue;
        std::vector<WORD> glyphs(w.size());
        // With GGI_MARK_NONEXISTING_GLYPHS, a character the font lacks maps to 0xFFFF instead of a
        // default glyph. The failure message gives the text and the UTF-16 position.
        ASSERT_NE(GetGlyphIndicesW(dc, w.c_str(), static_cast<int>(w.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS),
                  GDI_ERROR);
        for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NE(glyphs[i], 0xFFFF) << text << " at " << i;
    }
    SelectObject(dc, old);
    ReleaseDC(form->Hwnd(), dc);
}

TEST_F(Win32View, AMoveToAMonitorOfAnotherScaleLaysTheWindowOutAgain) {
    Open();
    // Wine gives every monitor one DPI and never sends the message itself.
    const UINT before = form->Dpi(), after = before == 96 ? 192 : 96;
    RECT r{};
    GetWindowRect(form->Hwnd(), &r);
    // Moves the window 10 right and 20 down and rescales its width. For example, from 96 to 192
    // dpi a width w becomes Scaled(w, 192) * 96 / 96. The height is left as it was.
    RECT suggested{r.left + 10, r.top + 20, r.left + 10 + win32::Scaled(r.right - r.left, after) * 96 / static_cast<int>(before),
                   r.top + 20 + (r.bottom - r.top)};
    // WM_DPICHANGED carries the new DPI in both halves of WPARAM (x and y) and the suggested
    // rectangle in LPARAM.
    SendMessageW(form->Hwnd(), WM_DPICHANGED, MAKEWPARAM(after, after), reinterpret_cast<LPARAM>(&suggested));
    Pump();
    EXPECT_EQ(form->Dpi(), after);
    GetWindowRect(form->Hwnd(), &r);
    EXPECT_EQ(r.left, suggested.left);
    EXPECT_EQ(r.top, suggested.top);
    // Only the suggested left and top must be taken. Sizes and places are then checked against the
    // table at the new DPI.
    CheckForm(*form, ui::MainWindowForm());
    // Compares font handles, so controls must use exactly the font FormFont gives for the new DPI.
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(Item(Control::BRead), WM_GETFONT, 0, 0)), win32::FormFont(after));
}

TEST_F(Win32View, TheKeyboardStartsOnTheFirstControlAndArrowsFollowTheScreen) {
    Open();
    // The address field comes first but waits for slave mode: Master has it.
    EXPECT_EQ(GetFocus(), Item(Control::RBMaster));

    // The arrow keys go through the parity group as it stands on the
    // screen (Нет, Even, Odd), round, checking as they go; Tab keeps the
    // stored order.
    SetFocus(Item(Control::RBNo));
    // The key is posted, not sent, so it passes through Pump and DialogMessage. The result is the
    // id of the control that has the focus afterwards.
    auto key = [&](WPARAM vk) {
        PostMessageW(GetFocus(), WM_KEYDOWN, vk, 0);
        Pump();
        return static_cast<Control>(GetDlgCtrlID(GetFocus()));
    };
    EXPECT_EQ(key(VK_DOWN), Control::RBEven);
    EXPECT_TRUE(Checked(Item(Control::RBEven)));
    EXPECT_EQ(key(VK_DOWN), Control::RBOdd);
    // From Odd, down wraps back to Нет.
    EXPECT_EQ(key(VK_DOWN), Control::RBNo);
    EXPECT_EQ(key(VK_UP), Control::RBOdd);
    EXPECT_TRUE(Checked(Item(Control::RBOdd)));
    EXPECT_FALSE(Checked(Item(Control::RBNo)));
    EXPECT_TRUE(form->Logic().Checked(Control::RBOdd));  // the rules saw the click
    // Left and right across the two columns of the stop bits.
    SetFocus(Item(Control::RGStopBit_0));
    // Right moves to the second stop-bit column and selects it in the rules, not only on screen.
    EXPECT_EQ(key(VK_RIGHT), Control::RGStopBit_1);
    EXPECT_EQ(form->Logic().StopBitIndex(), 1);
}

TEST_F(Win32View, TheFocusComesBackWhenADialogCloses) {
    Open();
    SetFocus(Item(Control::BRead));
    // A dialog owned by the main window. FormCreate comes before Open here, as in every test that
    // opens a dialog.
    win32::TFOptions options(form->Hwnd());
    options.FormCreate();
    options.Open();
    Pump();
    EXPECT_EQ(GetFocus(), options.Item(Control::EPb));  // the dialog opens on its first field
    SendMessageW(options.Item(Control::OptButton2), BM_CLICK, 0, 0);  // OK: it closes
    Pump();
    // Activating the main window again must give the focus back to the control that had it before
    // the dialog, BRead.
    SetActiveWindow(form->Hwnd());
    Pump();
    EXPECT_EQ(GetFocus(), Item(Control::BRead));
}

TEST_F(Win32View, ClicksTypingChoicesAndMenusReachTheRules) {
    Open();
    EXPECT_TRUE(Checked(Item(Control::RBMaster)));
    EXPECT_FALSE(IsWindowEnabled(Item(Control::VEAddress)));
    // The starting state: rate index 5, the first stop bit, and COM11 checked in the port menu.
    EXPECT_EQ(SendMessageW(Item(Control::CBBaudRate), CB_GETCURSEL, 0, 0), 5);
    EXPECT_TRUE(Checked(Item(Control::RGStopBit_0)));
    EXPECT_TRUE(MenuChecked(Control::COM11));

    // Slave enables the address field and its label. BProg1 stays disabled until an address is
    // typed.
    Click(Control::RBSlave);
    EXPECT_TRUE(Checked(Item(Control::RBSlave)));
    EXPECT_FALSE(Checked(Item(Control::RBMaster)));
    EXPECT_TRUE(IsWindowEnabled(Item(Control::VEAddress)));
    EXPECT_TRUE(IsWindowEnabled(Item(Control::LAddress)));
    EXPECT_FALSE(IsWindowEnabled(Item(Control::BProg1)));
    // Brushes are compared by handle: the stock white brush while the field is empty, then the
    // system button-face brush once "30" is in it.
    EXPECT_EQ(FieldBrush(Control::VEAddress), GetStockObject(WHITE_BRUSH));
    Type(Control::VEAddress, L"30");
    EXPECT_TRUE(IsWindowEnabled(Item(Control::BProg1)));
    EXPECT_EQ(FieldBrush(Control::VEAddress), GetSysColorBrush(COLOR_BTNFACE));

    // A typed full stop becomes the decimal separator.
    SendMessageW(Item(Control::VEMonTimeout), WM_CHAR, L'2', 0);
    SendMessageW(Item(Control::VEMonTimeout), WM_CHAR, L'.', 0);
    SendMessageW(Item(Control::VEMonTimeout), WM_CHAR, L'5', 0);
    EXPECT_EQ(win32::WindowText(Item(Control::VEMonTimeout)), L"2,5");
    EXPECT_TRUE(IsWindowEnabled(Item(Control::BProg3)));

    // Choosing the second stop bit resets parity to none and disables all three parity buttons,
    // even though Odd was just clicked.
    Click(Control::RBOdd);
    Click(Control::RGStopBit_1);
    EXPECT_TRUE(Checked(Item(Control::RBNo)));
    EXPECT_FALSE(Checked(Item(Control::RBOdd)));
    for (Control c : {Control::RBNo, Control::RBEven, Control::RBOdd}) EXPECT_FALSE(IsWindowEnabled(Item(c)));

    // CB_SETCURSEL sends no notification, so CBN_SELCHANGE is sent by hand with the combo's
    // handle, as a user's choice would send it.
    SendMessageW(Item(Control::CBBaudRate), CB_SETCURSEL, 3, 0);
    SendMessageW(form->Hwnd(), WM_COMMAND, MAKEWPARAM(static_cast<int>(Control::CBBaudRate), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Item(Control::CBBaudRate)));
    EXPECT_EQ(form->Logic().BaudRateIndex(), 3);

    // The menu choice moves the check mark. It also leaves the settings file holding exactly the
    // Port section, with CRLF line ends.
    Menu(Control::COM31);
    EXPECT_TRUE(MenuChecked(Control::COM31));
    EXPECT_FALSE(MenuChecked(Control::COM11));
    EXPECT_EQ(FileText(ini), "[Port]\r\nCOM=3\r\n");
    wchar_t label[128] = {};
    GetMenuStringW(GetMenu(form->Hwnd()), static_cast<UINT>(Control::COM21), label, 128, MF_BYCOMMAND);
    EXPECT_EQ(std::wstring(label), L"COM&2\tCOM2");  // the port, and the device it stands for
    // None of these steps raised a message.
    EXPECT_TRUE(messages.empty());
}

TEST_F(Win32View, WhatAHandlerRaisesReachesTheGeneralErrorHandler) {
    // The Devices section maps COM1 to COM9, which has no adapter here.
    Open("[Devices]\r\nCOM1=COM9\r\n");
    Click(Control::BProg3);  // the time-out field is still empty
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Tavrelo");
    // The caption is the application title; the text is a floating point error.
    EXPECT_EQ(messages[0].text, "Invalid floating point operation.");

    // No adapter: the "Error" box, with why the port did not open.
    messages.clear();
    Click(Control::BRead);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, ui::MessageKind::Error);
    EXPECT_EQ(messages[0].caption, "Error");
    // A prefix match at position 0, since the rest is the reason the system gave for the port
    // failing to open.
    EXPECT_EQ(messages[0].text.rfind("COM I/O Error\ncannot open COM9: ", 0), 0u) << messages[0].text;
}

TEST_F(Win32View, AReadFromTheAdapterFillsTheControls) {
    const char* port = std::getenv("TAVRELO_TEST_PORT");
    // Runs only when the environment names a port with a simulated adapter behind it; the ini maps
    // COM1 to that port.
    if (!port) GTEST_SKIP() << "TAVRELO_TEST_PORT names no port with the simulated adapter behind it";
    Open(std::string("[Devices]\r\nCOM1=") + port + "\r\n");
    Click(Control::BRead);
    // The streamed text is evaluated only when the assertion fails, that is when at least one
    // message exists.
    ASSERT_TRUE(messages.empty()) << messages[0].text;
    EXPECT_TRUE(Checked(Item(Control::RBMaster)));
    // Values the simulated adapter reports: rate index 3, no parity, a time-out of 10.
    EXPECT_EQ(SendMessageW(Item(Control::CBBaudRate), CB_GETCURSEL, 0, 0), 3);
    EXPECT_TRUE(Checked(Item(Control::RBNo)));
    EXPECT_EQ(win32::WindowText(Item(Control::VEMonTimeout)), L"10");
    EXPECT_TRUE(IsWindowEnabled(Item(Control::BProg3)));
}

TEST_F(Win32View, TheDialogsAreTheirTablesAndCloseAsTheirRulesSay) {
    Open();
    win32::TFOptions options(form->Hwnd());
    options.FormCreate();
    options.Open();
    Pump();
    RECT outer{};
    GetWindowRect(options.Hwnd(), &outer);
    EXPECT_EQ(outer.right - outer.left, win32::Scaled(433, options.Dpi()));
    EXPECT_EQ(outer.bottom - outer.top, win32::Scaled(221, options.Dpi()));
    CheckForm(options, ui::OptionsForm());
    EXPECT_EQ(GetFocus(), options.Item(Control::EPb));  // it opens on its first field
    // No system menu, so the dialog has no close box.
    EXPECT_FALSE(GetWindowLongPtrW(options.Hwnd(), GWL_STYLE) & WS_SYSMENU);
    EXPECT_EQ(win32::WindowText(options.Item(Control::EPb)), L"736");
    // IDCANCEL, as Esc sends it, must leave the dialog open.
    SendMessageW(options.Hwnd(), WM_COMMAND, IDCANCEL, 0);  // Esc: there is no Cancel
    Pump();
    EXPECT_TRUE(IsWindowVisible(options.Hwnd()));
    // An empty pressure field makes OK fail with one error, and the dialog stays visible.
    SendMessageW(options.Item(Control::EPb), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    SendMessageW(options.Item(Control::OptButton2), BM_CLICK, 0, 0);
    Pump();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Ошибка");
    EXPECT_EQ(messages[0].text, "Значение барометроического давления вне диапазона: 600-800");
    EXPECT_TRUE(IsWindowVisible(options.Hwnd()));
    // OptButton1 restores the defaults, after which OK passes and the dialog closes.
    SendMessageW(options.Item(Control::OptButton1), BM_CLICK, 0, 0);  // the defaults
    SendMessageW(options.Item(Control::OptButton2), BM_CLICK, 0, 0);
    Pump();
    EXPECT_FALSE(IsWindowVisible(options.Hwnd()));

    win32::TFormConnect dial(form->Hwnd());
    dial.FormCreate();
    dial.Open();
    Pump();
    // The connect dialog focuses ConButton1 and sits at the scaled screen point 242, 221.
    EXPECT_EQ(GetFocus(), dial.Item(Control::ConButton1));
    RECT r{};
    GetWindowRect(dial.Hwnd(), &r);
    EXPECT_EQ(r.left, win32::Scaled(242, dial.Dpi()));
    EXPECT_EQ(r.top, win32::Scaled(221, dial.Dpi()));
    CheckForm(dial, ui::ConnectForm());
    // Esc closes it and leaves its timer stopped.
    SendMessageW(dial.Hwnd(), WM_COMMAND, IDCANCEL, 0);  // Esc cancels
    Pump();
    EXPECT_FALSE(IsWindowVisible(dial.Hwnd()));
    EXPECT_FALSE(dial.Logic().TimerEnabled());
}

TEST_F(Win32View, TheFrameMonitorListsARead) {
    const char* port = std::getenv("TAVRELO_TEST_PORT");
    if (!port) {
        GTEST_SKIP() << "TAVRELO_TEST_PORT names no port with the simulated adapter behind it";
    }
    Open(std::string("[Devices]\r\nCOM1=") + port + "\r\n");
    wchar_t item[64] = {};
    GetMenuStringW(GetMenu(form->Hwnd()), static_cast<UINT>(Control::NMonitor), item, 64, MF_BYCOMMAND);
    EXPECT_EQ(ui::WithoutMnemonic(win32::Utf8(item)), "Монитор обмена…");
    win32::TFormMonitor monitor(form->Hwnd());
    // Tracing is on only while the monitor is open: it is set by Open and cleared again by
    // WM_CLOSE.
    EXPECT_FALSE(TraceIsSet());
    monitor.Open();
    Pump();
    EXPECT_TRUE(TraceIsSet());
    CheckForm(monitor, ui::MonitorForm());
    // Beside the main window where the screen has room, inside the work area.
    RECT main{}, mon{};
    GetWindowRect(form->Hwnd(), &main);
    GetWindowRect(monitor.Hwnd(), &mon);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(form->Hwnd(), MONITOR_DEFAULTTONEAREST), &info);
    EXPECT_GE(mon.left, info.rcWork.left);
    EXPECT_GE(mon.top, info.rcWork.top);
    // The right and bottom edges are checked only when the monitor window fits the work area at
    // all.
    if (mon.right - mon.left <= info.rcWork.right - info.rcWork.left &&
        mon.bottom - mon.top <= info.rcWork.bottom - info.rcWork.top) {
        EXPECT_LE(mon.right, info.rcWork.right);
        EXPECT_LE(mon.bottom, info.rcWork.bottom);
    }
    // The monitor must sit against the main window's right edge only where the work area has room
    // for it there.
    if (main.right + (mon.right - mon.left) <= info.rcWork.right) {
        EXPECT_EQ(mon.left, main.right);
    }
    Click(Control::BRead);
    HWND list = monitor.Item(Control::LBFrames);
    // One read gives 18 list lines, 6 of them results marked OK.
    ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 18);
    int results = 0;
    for (int i = 0; i < 18; ++i) {
        wchar_t text[256] = {};
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        results += std::wstring(text).find(L"] result   OK") != std::wstring::npos;
    }
    EXPECT_EQ(results, 6);
    // Save writes the lines, with Windows line ends, where the dialog says.
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    // The process id in the file name keeps parallel runs from sharing one file.
    const std::string saved = std::string(tmp) + "tavrelo-frames-" + std::to_string(GetCurrentProcessId()) + ".txt";
    // The sink stands in for the save dialog and returns the path, so no window opens.
    ui::SetSaveDialogSink([&](const std::string&) -> std::optional<std::string> { return saved; });
    SendMessageW(monitor.Item(Control::MonSave), BM_CLICK, 0, 0);
    Pump();
    std::ifstream in(saved, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // 18 line ends for 18 lines; one known line end is checked for the CRLF pair.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 18);
    EXPECT_NE(text.find("B6 DB\r\n"), std::string::npos);
    DeleteFileA(saved.c_str());
    // Clear empties the list. WM_CLOSE then leaves the monitor invisible and tracing off.
    SendMessageW(monitor.Item(Control::MonClear), BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
    SendMessageW(monitor.Hwnd(), WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(IsWindowVisible(monitor.Hwnd()));
    EXPECT_FALSE(TraceIsSet());
}
