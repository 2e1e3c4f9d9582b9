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

// A user32 call that older systems lack, looked up once.
template <typename F>
F User32Call(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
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

HFONT FormFont(UINT dpi) {
    static std::map<UINT, HFONT> fonts;
    HFONT& font = fonts[dpi];
    // 8 pt is 11 px at 96 dpi.
    if (!font)
        font = CreateFontW(-Scaled(11, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg");
    return font;
}

UINT WindowDpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = User32Call<GetDpiForWindowFn>("GetDpiForWindow");
    if (getDpiForWindow && hwnd) {
        if (const UINT dpi = getDpiForWindow(hwnd)) return dpi;
    }
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

int ScrollBarWidth(UINT dpi) {
    using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
    static const auto forDpi = User32Call<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
    if (forDpi) return forDpi(SM_CXVSCROLL, dpi);
    return MulDiv(GetSystemMetrics(SM_CXVSCROLL), static_cast<int>(dpi), static_cast<int>(WindowDpi(nullptr)));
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

void Field::Attach(HWND hwnd) {
    hwnd_ = hwnd;
    SetWindowSubclass(hwnd_, &Field::Subclassed, 1, reinterpret_cast<DWORD_PTR>(this));
    if (!text_.empty()) SetText(text_);  // a new control is empty already
    EnableWindow(hwnd_, enabled_);
}

void Field::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (hwnd_) EnableWindow(hwnd_, enabled);
}

LRESULT CALLBACK Field::Subclassed(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    if (msg == WM_CHAR && wp == L'.') {
        // A typed full stop becomes the system's decimal separator.
        const std::wstring sep = Wide(ui::TValEdit::TypedText("."));
        for (wchar_t c : sep) DefSubclassProc(hwnd, WM_CHAR, c, lp);
        return 0;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

std::string Field::Text() const { return hwnd_ ? Utf8(WindowText(hwnd_)) : text_; }

void Field::SetText(const std::string& text) {
    text_ = text;
    if (!hwnd_) return;
    quiet_ = true;
    SetWindowTextW(hwnd_, Wide(text).c_str());
    quiet_ = false;
}

void Field::SetColor(ui::FieldColor color) {
    color_ = color;
    if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
}

Form::Form(const ui::FormLayout& form, const wchar_t* className, DWORD style, DWORD exStyle, HWND owner, HMENU menu,
           bool outerSize, bool makeNow)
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
    className_ = className;
    style_ = style;
    exStyle_ = exStyle;
    owner_ = owner;
    menu_ = menu;
    hasMenu_ = menu != nullptr;
    outerSize_ = outerSize;
    for (const ui::ControlEntry& c : form.controls)
        if (c.kind == ControlKind::NumericField) fields_[c.id] = new Field();
    OpenForms().insert(this);
    if (makeNow) Make();
}

void Form::Make() {
    if (hwnd_) return;
    // Made at its size for 96 dpi, then laid out for the DPI its monitor
    // has, which is known once the window exists.
    const SIZE size = WindowSize();
    hwnd_ = CreateWindowExW(exStyle_, className_, Wide(form_.caption).c_str(), style_, CW_USEDEFAULT, CW_USEDEFAULT,
                            size.cx, size.cy, owner_, menu_, GetModuleHandleW(nullptr), this);
    dpi_ = WindowDpi(hwnd_);
    CreateControls();
    SizeWindow();
    Made();
}

SIZE Form::WindowSize() const {
    RECT r{0, 0, Scaled(form_.clientWidth, dpi_), Scaled(form_.clientHeight, dpi_)};
    if (!outerSize_) {
        using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
        static const auto adjustForDpi = User32Call<AdjustFn>("AdjustWindowRectExForDpi");
        if (!adjustForDpi || !adjustForDpi(&r, style_, hasMenu_, exStyle_, dpi_))
            AdjustWindowRectEx(&r, style_, hasMenu_, exStyle_);
    }
    return {r.right - r.left, r.bottom - r.top};
}

namespace {

// The pixels `text` takes in the font selected into `dc`.
SIZE ExtentIn(HDC dc, const std::wstring& text) {
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size;
}

// A screen device context with the form's font in it, for the measures of
// one layout.
class Measure {
public:
    Measure(HWND hwnd, HFONT font) : hwnd_(hwnd), dc_(GetDC(hwnd)), old_(SelectObject(dc_, font)) {}
    ~Measure() {
        SelectObject(dc_, old_);
        ReleaseDC(hwnd_, dc_);
    }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;
    SIZE Of(const std::wstring& text) const { return ExtentIn(dc_, text); }

private:
    HWND hwnd_;
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace

RECT Form::ControlRect(const ui::ControlEntry& c, const void* measure) const {
    const Measure& m = *static_cast<const Measure*>(measure);
    const ui::Rect r = ui::ClientRect(form_, c.id);
    int width = Scaled(r.width, dpi_), height = Scaled(r.height, dpi_);
    const std::wstring text = Wide(c.text);
    switch (c.kind) {
        case ControlKind::Label: {
            // A label is as wide as its text, as the original toolkit's are,
            // and never lower than it.
            const SIZE extent = m.Of(text);
            width = extent.cx + 1;
            height = std::max<int>(height, extent.cy);
            break;
        }
        case ControlKind::RadioButton: {
            // Never narrower or lower than its glyph and its text (the glyph
            // is 13 px at 96 dpi, the gap after it 4; a pixel more each side
            // keeps the focus frame off the edge).
            const SIZE extent = m.Of(text);
            const int glyph = Scaled(13, dpi_);
            width = std::max<int>(width, glyph + Scaled(4, dpi_) + extent.cx + Scaled(2, dpi_));
            height = std::max<int>(height, std::max<int>(glyph, extent.cy) + Scaled(2, dpi_));
            break;
        }
        case ControlKind::ComboBox: {
            height = Scaled(300, dpi_);  // the drop-down list's room
            // Every item whole beside the list's button: a font's width does
            // not grow quite with the DPI.
            int longest = 0;
            for (const auto& item : ui::BaudRateItems()) longest = std::max<int>(longest, m.Of(Wide(item)).cx);
            width = std::max(width, longest + ScrollBarWidth(dpi_) + Scaled(6, dpi_));
            break;
        }
        case ControlKind::GroupBox:
        case ControlKind::RadioGroup:
            // The caption whole after its inset.
            width = std::max<int>(width, m.Of(text).cx + Scaled(11, dpi_));
            break;
        case ControlKind::Button: width = std::max<int>(width, m.Of(text).cx + Scaled(8, dpi_)); break;
        default: break;
    }
    const int left = Scaled(r.left, dpi_), top = Scaled(r.top, dpi_);
    return {left, top, left + width, top + height};
}

void Form::LayOut() {
    const HFONT font = Font();
    {
        const Measure measure(hwnd_, font);
        for (const ui::ControlEntry& c : form_.controls) {
            HWND h = Item(c.id);
            if (!h) continue;
            const RECT r = ControlRect(c, &measure);
            SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            SetWindowPos(h, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    SizeWindow();
    LaidOut();
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void Form::SizeWindow() {
    const SIZE size = WindowSize();
    SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (outerSize_) return;
    // Where the frame or the menu bar is not drawn at the DPI asked for (a
    // system that does not scale them), the client area still gets its
    // size: the window grows or shrinks by what is missing.
    RECT client{};
    GetClientRect(hwnd_, &client);
    const int dx = Scaled(form_.clientWidth, dpi_) - client.right, dy = Scaled(form_.clientHeight, dpi_) - client.bottom;
    if (dx != 0 || dy != 0)
        SetWindowPos(hwnd_, nullptr, 0, 0, size.cx + dx, size.cy + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::FocusFirst() {
    for (Control c : form_.tabOrder) {
        HWND h = Item(c);
        if (h && IsWindowEnabled(h) && IsWindowVisible(h)) {
            SetFocus(h);
            return;
        }
    }
}

bool Form::ArrowInGroup(HWND radio, bool forward) {
    const auto id = static_cast<Control>(GetDlgCtrlID(radio));
    const ui::ControlEntry* entry = ui::Find(form_, id);
    if (!entry || entry->kind != ControlKind::RadioButton) return false;
    // The group's buttons as they stand on the screen: row by row.
    std::vector<const ui::ControlEntry*> group;
    for (const ui::ControlEntry& c : form_.controls)
        if (c.kind == ControlKind::RadioButton && c.parent == entry->parent) group.push_back(&c);
    std::stable_sort(group.begin(), group.end(), [](const ui::ControlEntry* a, const ui::ControlEntry* b) {
        return std::make_pair(a->rect.top, a->rect.left) < std::make_pair(b->rect.top, b->rect.left);
    });
    const auto at = std::find(group.begin(), group.end(), entry) - group.begin();
    const auto n = static_cast<std::ptrdiff_t>(group.size());
    for (std::ptrdiff_t step = 1; step < n; ++step) {
        const std::ptrdiff_t next = ((at + (forward ? step : -step)) % n + n) % n;
        HWND h = Item(group[static_cast<std::size_t>(next)]->id);
        if (!h || !IsWindowEnabled(h)) continue;
        SetFocus(h);
        // As the dialog manager does: the button the arrow lands on is checked.
        SendMessageW(h, BM_CLICK, 0, 0);
        return true;
    }
    return true;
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
    for (Form* f : OpenForms()) {
        if (!f->hwnd_ || !IsWindowVisible(f->hwnd_)) continue;
        if (msg.message == WM_KEYDOWN && IsChild(f->hwnd_, msg.hwnd)) {
            const bool forward = msg.wParam == VK_DOWN || msg.wParam == VK_RIGHT;
            const bool back = msg.wParam == VK_UP || msg.wParam == VK_LEFT;
            if ((forward || back) && f->ArrowInGroup(msg.hwnd, forward)) return true;
        }
        if (IsDialogMessageW(f->hwnd_, &msg)) return true;
    }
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
    const HFONT font = Font();
    const Measure measure(hwnd_, font);
    for (const ui::ControlEntry* entry : order) {
        const ui::ControlEntry& c = *entry;
        const std::wstring text = Wide(c.text);
        const wchar_t* cls = L"BUTTON";
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD ex = 0;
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
                break;
            case ControlKind::List:
                cls = L"LISTBOX";
                // Its height is the table's at every DPI, not a whole number of lines.
                style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP;
                ex = WS_EX_CLIENTEDGE;
                break;
        }
        const bool radio = c.kind == ControlKind::RadioButton;
        if (radio ? c.parent != group : group != Control::None) style |= WS_GROUP;
        if (radio && c.parent != group) style |= WS_TABSTOP;
        group = radio ? c.parent : Control::None;

        // Made where the layout puts it at this DPI, in the form's font.
        const RECT at = ControlRect(c, &measure);
        HWND h = CreateWindowExW(ex, cls, text.c_str(), style, at.left, at.top, at.right - at.left, at.bottom - at.top,
                                 hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (c.kind == ControlKind::ComboBox)
            for (const auto& item : ui::BaudRateItems())
                SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
        if (c.kind == ControlKind::NumericField) {
            Field* f = fields_.at(c.id);
            fieldsByHwnd_[h] = f;
            f->Attach(h);
        }
        if (const auto pending = texts_.find(c.id); pending != texts_.end()) SetWindowTextW(h, Wide(pending->second).c_str());
        items_[c.id] = h;
    }
}

void Form::SetText(Control control, const std::string& text) {
    texts_[control] = text;
    if (HWND h = Item(control)) SetWindowTextW(h, Wide(text).c_str());
}

std::string Form::TextOf(Control control) const {
    if (HWND h = Item(control)) return Utf8(WindowText(h));
    const auto it = texts_.find(control);
    return it == texts_.end() ? std::string() : it->second;
}

void Form::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        Box(ui::MessageKind::Error, ui::kAppTitle, ui::ExceptionText(e.what()));
    }
}

void Form::Box(ui::MessageKind kind, const std::string& caption, const std::string& text) {
    // The control that had the focus gets it back when the box closes.
    HWND focus = GetFocus();
    win32::ShowMessage(hwnd_, kind, caption, text);
    if (focus && IsWindow(focus) && IsChild(hwnd_, focus) && IsWindowEnabled(focus)) SetFocus(focus);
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
            // A field's text set in code is the rules' own, and so is every
            // notice it gives meanwhile (EN_UPDATE comes before EN_CHANGE).
            const auto it = fieldsByHwnd_.find(reinterpret_cast<HWND>(lp));
            if (it != fieldsByHwnd_.end() && it->second->Quiet()) return 0;
            Guard([&] { Command(control, code); });
            return 0;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
            if (HBRUSH b = FieldBrush(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp))) return reinterpret_cast<LRESULT>(b);
            break;
        case WM_ACTIVATE:
            // A window that loses the activation (to a box, a dialog, another
            // program) gives the focus back where it was when it has it again.
            if (LOWORD(wp) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(hwnd_, focus)) focus_ = focus;
            } else if (focus_ && IsWindow(focus_) && IsWindowEnabled(focus_) && IsWindowVisible(focus_)) {
                SetFocus(focus_);
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: the window goes where the
            // system suggests, at the size of the new DPI, laid out anew.
            dpi_ = HIWORD(wp);
            const RECT* suggested = reinterpret_cast<const RECT*>(lp);
            if (suggested)
                SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            LayOut();
            return 0;
        }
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
