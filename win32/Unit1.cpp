#include "win32/Unit1.h"

#include <map>

namespace tavrelo::win32 {

using ui::Control;

namespace {

HMENU BuildMenu() {
    HMENU bar = CreateMenu();
    std::map<Control, HMENU> popups;
    for (Control m : {Control::N1, Control::NService}) {
        popups[m] = CreatePopupMenu();
        AppendMenuW(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popups[m]), Wide(ui::MenuTitle(m)).c_str());
    }
    for (const ui::MenuEntry& item : ui::MainMenu()) {
        HMENU popup = popups.at(item.menu);
        if (item.id == Control::None) {
            AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(item.id), Wide(item.text).c_str());
        if (item.radio) {
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_FTYPE;
            info.fType = MFT_STRING | MFT_RADIOCHECK;
            SetMenuItemInfoW(popup, static_cast<UINT>(item.id), FALSE, &info);
        }
    }
    return bar;
}

const ui::MenuEntry* MenuItem(Control id) {
    for (const auto& item : ui::MainMenu())
        if (item.id == id) return &item;
    return nullptr;
}

}  // namespace

TForm1::TForm1(const std::string& iniPath)
    : Form(ui::MainWindowForm(), kForm1Class, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, nullptr,
           BuildMenu(), false) {
    menu_ = GetMenu(hwnd_);
    logic_ = std::make_unique<ui::TForm1>(*this, iniPath);
}

TForm1::~TForm1() {
    if (hwnd_ && IsWindow(hwnd_)) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

void TForm1::Show() {
    // FormShow runs as the window is about to show, as the form's own
    // event does: the controls take their first state before they are
    // drawn, so that each is drawn once.
    const bool first = !shown_;
    if (first) {
        shown_ = true;
        Guard([this] { logic_->FormShow(); });
    }
    if (!IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_SHOW);
    // The keyboard starts at the first control that takes it.
    if (first) FocusFirst();
    UpdateWindow(hwnd_);
}

void TForm1::Command(Control control, int code) {
    switch (control) {
        case Control::CBBaudRate:
            // The user's choice; a selection set in code sends no notification.
            if (code == CBN_SELCHANGE)
                logic_->Selected(control, static_cast<int>(SendMessageW(Item(control), CB_GETCURSEL, 0, 0)));
            return;
        case Control::VEAddress:
        case Control::VEMonTimeout:
            if (code == EN_CHANGE) logic_->TextChanged(control);
            return;
        default:
            if (static_cast<int>(control) == IDOK && code == BN_CLICKED) {
                // Enter, which the keyboard handling gives as IDOK: it presses
                // the button that has the focus, as in a dialog.
                HWND focus = GetFocus();
                wchar_t cls[16] = {};
                if (focus && IsChild(hwnd_, focus) && GetClassNameW(focus, cls, 16) && std::wstring(cls) == L"Button" &&
                    (GetWindowLongPtrW(focus, GWL_STYLE) & BS_TYPEMASK) == BS_PUSHBUTTON)
                    SendMessageW(focus, BM_CLICK, 0, 0);
                return;
            }
            // Buttons and radio buttons say BN_CLICKED (0), menu items 0 too.
            if (code == BN_CLICKED) logic_->Clicked(control);
            return;
    }
}

LRESULT TForm1::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CLOSE:
            logic_->Closing();  // shows its own errors: the window closes regardless
            DestroyWindow(hwnd_);
            return 0;
        case WM_DESTROY:
            if (OnClosed) OnClosed();
            PostQuitMessage(0);
            return 0;
        default: return Form::Handle(msg, wp, lp);
    }
}

void TForm1::SetChecked(Control control, bool checked) {
    if (MenuItem(control)) {
        CheckMenuItem(menu_, static_cast<UINT>(control), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
        return;
    }
    if (HWND h = Item(control)) SendMessageW(h, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TForm1::SetEnabled(Control control, bool enabled) {
    if (MenuItem(control)) {
        EnableMenuItem(menu_, static_cast<UINT>(control), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
        return;
    }
    if (HWND h = Item(control)) EnableWindow(h, enabled);
}

void TForm1::SetItemIndex(Control control, int index) {
    if (HWND h = Item(control)) SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void TForm1::SetTip(Control control, const std::string& text) {
    // A menu has no tooltips: the device stands beside the port, where a
    // menu shows an item's shortcut.
    const ui::MenuEntry* item = MenuItem(control);
    if (!item) return;
    const std::wstring label = Wide(item->text) + L"\t" + Wide(text);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = const_cast<wchar_t*>(label.c_str());
    SetMenuItemInfoW(menu_, static_cast<UINT>(control), FALSE, &info);
}

void TForm1::Repaint(Control control) {
    if (HWND h = Item(control)) RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

ui::Rect TForm1::FrameGeometry() const {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

ui::Rect TForm1::VirtualDesktop() const {
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

void TForm1::MoveTo(int left, int top) {
    SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::Close() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

void TForm1::OpenDialog(Control which) {
    if (OnOpenDialog) OnOpenDialog(which);
}

std::optional<std::string> TForm1::PickDevice(std::uint32_t port, const std::string& current) {
    if (!OnPickDevice) return std::nullopt;
    return OnPickDevice(hwnd_, port, current);
}

}  // namespace tavrelo::win32
