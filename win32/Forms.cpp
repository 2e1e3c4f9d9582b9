#include "win32/Forms.h"

#include <commctrl.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/Unicode.h"

namespace tavrelo::win32 {

using ui::Control;
using ui::ControlKind;

namespace {

std::set<Form*>& OpenForms() {
    static std::set<Form*> forms;
    return forms;
}

// The pixels a label's text needs in the form's font.
SIZE TextExtent(HWND hwnd, const std::wstring& text) {
    SIZE size{0, 0};
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, FormFont());
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size;
}

}  // namespace

std::wstring Wide(const std::string& utf8) { return platform::WideFromUtf8(utf8); }

std::string Utf8(const std::wstring& wide) { return platform::Utf8FromWide(wide); }

std::wstring WindowText(HWND hwnd) {
    const auto n = static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const auto got = static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(n + 1),
                                                   reinterpret_cast<LPARAM>(text.data())));
    text.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
    return text;
}

HFONT FormFont() {
    // 8 pt at 96 dpi is 11 px.
    static HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg");
    return font;
}

std::string SystemDecimalSeparator() {
    wchar_t sep[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, sep, 8) <= 0) return ".";
    return Utf8(sep);
}

void ShowMessage(HWND owner, ui::MessageKind kind, const std::string& caption, const std::string& text) {
    if (ui::SendToSink(kind, caption, text)) return;
    const UINT icon = kind == ui::MessageKind::Error ? MB_ICONERROR : MB_ICONINFORMATION;
    MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | icon);
}

Field::Field(HWND hwnd) : hwnd_(hwnd) { SetWindowSubclass(hwnd_, &Field::Subclassed, 1, reinterpret_cast<DWORD_PTR>(this)); }

LRESULT CALLBACK Field::Subclassed(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    if (msg == WM_CHAR && wp == L'.') {
        // A typed full stop becomes the system's decimal separator.
        const std::wstring sep = Wide(ui::TValEdit::TypedText("."));
        for (wchar_t c : sep) DefSubclassProc(hwnd, WM_CHAR, c, lp);
        return 0;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

std::string Field::Text() const { return Utf8(WindowText(hwnd_)); }

void Field::SetText(const std::string& text) {
    quiet_ = true;
    SetWindowTextW(hwnd_, Wide(text).c_str());
    quiet_ = false;
}

void Field::SetColor(ui::FieldColor color) {
    color_ = color;
    InvalidateRect(hwnd_, nullptr, TRUE);
}

Form::Form(const ui::FormLayout& form, const wchar_t* className, DWORD style, DWORD exStyle, HWND owner, HMENU menu,
           bool outerSize)
    : form_(form) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(GetModuleHandleW(nullptr), className, &wc)) {
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Form::Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        wc.lpszClassName = className;
        RegisterClassExW(&wc);
    }
    RECT r{0, 0, form.clientWidth, form.clientHeight};
    if (!outerSize) AdjustWindowRectEx(&r, style, menu != nullptr, exStyle);
    hwnd_ = CreateWindowExW(exStyle, className, Wide(form.caption).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                            r.right - r.left, r.bottom - r.top, owner, menu, GetModuleHandleW(nullptr), this);
    CreateControls();
    OpenForms().insert(this);
}

Form::~Form() {
    OpenForms().erase(this);
    for (auto& [c, f] : fields_) delete f;
    if (hwnd_ && IsWindow(hwnd_)) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

bool Form::DialogMessage(MSG& msg) {
    for (Form* f : OpenForms())
        if (f->hwnd_ && IsWindowVisible(f->hwnd_) && IsDialogMessageW(f->hwnd_, &msg)) return true;
    return false;
}

HWND Form::Item(Control control) const {
    const auto it = items_.find(control);
    return it == items_.end() ? nullptr : it->second;
}

void Form::CreateControls() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The keyboard follows the z-order, and each new child goes below those
    // made before it: so the controls are made in the tab order, then what
    // takes no focus, children before their parents, so that every frame
    // lies below what it frames (a frame clips the siblings above it).
    std::vector<const ui::ControlEntry*> order;
    for (Control c : form_.tabOrder) order.push_back(ui::Find(form_, c));
    for (auto it = form_.controls.rbegin(); it != form_.controls.rend(); ++it)
        if (std::find(form_.tabOrder.begin(), form_.tabOrder.end(), it->id) == form_.tabOrder.end()) order.push_back(&*it);

    // In that order, a group of radio buttons starts with WS_GROUP, takes
    // the keyboard at its first button only, and ends where the next
    // control has WS_GROUP again; arrow keys move inside it.
    Control group = Control::None;  // the parent of the radio group the order is in
    for (const ui::ControlEntry* entry : order) {
        const ui::ControlEntry& c = *entry;
        const ui::Rect r = ui::ClientRect(form_, c.id);
        const std::wstring text = Wide(c.text);
        const wchar_t* cls = L"BUTTON";
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD ex = 0;
        int height = r.height;
        switch (c.kind) {
            case ControlKind::GroupBox:
            case ControlKind::RadioGroup: style |= BS_GROUPBOX | WS_CLIPSIBLINGS; break;
            case ControlKind::Panel: cls = L"STATIC"; style |= SS_ETCHEDFRAME; break;
            case ControlKind::RadioButton: style |= BS_AUTORADIOBUTTON; break;
            case ControlKind::Label: cls = L"STATIC"; style |= SS_LEFT | SS_NOPREFIX; break;
            case ControlKind::NumericField:
            case ControlKind::Edit:
                cls = L"EDIT";
                style |= ES_AUTOHSCROLL | WS_TABSTOP;
                ex = WS_EX_CLIENTEDGE;
                break;
            case ControlKind::Button: style |= BS_PUSHBUTTON | WS_TABSTOP; break;
            case ControlKind::ComboBox:
                cls = L"COMBOBOX";
                style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
                height = 300;  // the drop-down list's room
                break;
            case ControlKind::List:
                cls = L"LISTBOX";
                style |= LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP;
                ex = WS_EX_CLIENTEDGE;
                break;
        }
        const bool radio = c.kind == ControlKind::RadioButton;
        if (radio ? c.parent != group : group != Control::None) style |= WS_GROUP;
        if (radio && c.parent != group) style |= WS_TABSTOP;
        group = radio ? c.parent : Control::None;

        // A label is as wide as its text, as the original toolkit's are.
        const int width = c.kind == ControlKind::Label ? TextExtent(hwnd_, text).cx + 1 : r.width;
        HWND h = CreateWindowExW(ex, cls, text.c_str(), style, r.left, r.top, width, height, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont()), FALSE);
        if (c.kind == ControlKind::ComboBox)
            for (const auto& item : ui::BaudRateItems())
                SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
        if (c.kind == ControlKind::NumericField) {
            auto* f = new Field(h);
            fields_[c.id] = f;
            fieldsByHwnd_[h] = f;
        }
        items_[c.id] = h;
    }
}

void Form::SetText(Control control, const std::string& text) {
    if (HWND h = Item(control)) SetWindowTextW(h, Wide(text).c_str());
}

void Form::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        Box(ui::MessageKind::Error, ui::kAppTitle, ui::ExceptionText(e.what()));
    }
}

void Form::Box(ui::MessageKind kind, const std::string& caption, const std::string& text) {
    win32::ShowMessage(hwnd_, kind, caption, text);
}

HBRUSH Form::FieldBrush(HWND edit, HDC dc) {
    const auto it = fieldsByHwnd_.find(edit);
    if (it == fieldsByHwnd_.end()) return nullptr;
    const bool white = it->second->Color() == ui::FieldColor::White;
    SetBkColor(dc, white ? RGB(255, 255, 255) : GetSysColor(COLOR_BTNFACE));
    return white ? static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)) : GetSysColorBrush(COLOR_BTNFACE);
}

LRESULT Form::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: {
            const auto control = static_cast<Control>(LOWORD(wp));
            const int code = HIWORD(wp);
            // A field's text set in code is the rules' own.
            if (code == EN_CHANGE) {
                const auto it = fieldsByHwnd_.find(reinterpret_cast<HWND>(lp));
                if (it != fieldsByHwnd_.end() && it->second->Quiet()) return 0;
            }
            Guard([&] { Command(control, code); });
            return 0;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
            if (HBRUSH b = FieldBrush(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp))) return reinterpret_cast<LRESULT>(b);
            break;
        default: break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

LRESULT CALLBACK Form::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        form->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!form) return DefWindowProcW(hwnd, msg, wp, lp);
    return form->Handle(msg, wp, lp);
}

}  // namespace tavrelo::win32
