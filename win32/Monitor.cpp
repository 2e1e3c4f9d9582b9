/*
 * Shows, beside the main window, the lines that ui::TFrameMonitor reports through the IMonitorView
 * callbacks, one list-box entry per line, in a fixed-pitch font scaled to the DPI. Open places and
 * shows the window, then opens the model. Closing only hides the window and closes the model, so a
 * later Open can show the same window again. The form's buttons clear the model, copy its text to
 * the clipboard, or save it to a chosen file.
 */
#include "win32/Monitor.h"

#include <commdlg.h>

#include <cstring>

namespace tavrelo::win32 {

using ui::Control;

TFormMonitor::TFormMonitor(HWND owner)
    : Form(ui::MonitorForm(), kMonitorClass, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, owner, nullptr,
           false) {
    HWND list = Item(Control::LBFrames);
    // Adding WS_HSCROLL after creation lets the horizontal extent set in LaidOut scroll lines
    // wider than the list.
    SetWindowLongPtrW(list, GWL_STYLE, GetWindowLongPtrW(list, GWL_STYLE) | WS_HSCROLL);
    LaidOut();
}

void TFormMonitor::LaidOut() {
    // Hex lines read best with every character as wide as the next; the
    // font follows the DPI as the form's own does.
    HFONT old = fixed_;
    // A negative height asks for the character height rather than the cell height.
    fixed_ = CreateFontW(-Scaled(12, Dpi()), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
    HWND list = Item(Control::LBFrames);
    if (!list) return;  // the controls are not made yet
    SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(fixed_), TRUE);
    SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(Scaled(1600, Dpi())), 0);
    // The old font is deleted only after the list has been switched to the new one, so the list
    // never uses a deleted font.
    if (old) DeleteObject(old);
}

TFormMonitor::~TFormMonitor() {
    // The model closes before the font is freed.
    model_.Close();
    if (fixed_) DeleteObject(fixed_);
}

void TFormMonitor::Open() {
    // Beside the main window, where it covers nothing of it.
    if (!IsWindowVisible(hwnd_)) {
        // Placing happens only while the window is hidden, so reopening a visible monitor keeps
        // where the user moved it.
        if (HWND owner = GetWindow(hwnd_, GW_OWNER)) {
            RECT main{}, own{};
            GetWindowRect(owner, &main);
            GetWindowRect(hwnd_, &own);
            MONITORINFO info{};
            info.cbSize = sizeof info;
            // The work area of the main window's monitor is used, which leaves out the taskbar.
            GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &info);
            const RECT& w = info.rcWork;
            const ui::Rect at = ui::PlaceBeside({main.left, main.top, main.right - main.left, main.bottom - main.top},
                                                own.right - own.left, own.bottom - own.top,
                                                {w.left, w.top, w.right - w.left, w.bottom - w.top});
            SetWindowPos(hwnd_, nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    model_.Open();
}

void TFormMonitor::Appended(const std::string& line) {
    HWND list = Item(Control::LBFrames);
    // LB_ADDSTRING returns the new entry's index; scrolling to it keeps the newest line in view.
    const auto index = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
    SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
}

void TFormMonitor::DroppedFront(std::size_t count) {
    HWND list = Item(Control::LBFrames);
    // Each deletion of entry 0 shifts the rest up, so count deletions remove the count oldest
    // lines.
    for (std::size_t i = 0; i < count; ++i) SendMessageW(list, LB_DELETESTRING, 0, 0);
}

void TFormMonitor::Command(Control control, int code) {
    if (code != BN_CLICKED) return;
    if (control == Control::MonClear) model_.Clear();
    if (control == Control::MonCopy) CopyText();
    if (control == Control::MonSave) SaveLines();
    // Esc arrives as IDCANCEL, which is not a Control value and is compared as an int.
    if (static_cast<int>(control) == IDCANCEL) PostMessageW(hwnd_, WM_CLOSE, 0, 0);  // Esc
}

LRESULT TFormMonitor::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    // The window is hidden rather than destroyed, so the object that main.cpp holds stays usable.
    if (msg == WM_CLOSE) {
        // Closed, it stops listing: the trace hooks go off.
        model_.Close();
        ShowWindow(hwnd_, SW_HIDE);
        return 0;
    }
    return Form::Handle(msg, wp, lp);
}

void TFormMonitor::SaveLines() {
    const std::string suggested = ui::TFrameMonitor::SuggestedFileName();
    std::string path;
    if (!ui::AskSaveSink(suggested, path)) {
        std::wstring file = Wide(suggested);
        // The suggested name stays at the front of the buffer, as the dialog's starting file name.
        file.resize(32768);  // the longest path Windows takes
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = hwnd_;
        ofn.lpstrFilter = L"Текст (*.txt)\0*.txt\0Все файлы (*.*)\0*.*\0";
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = static_cast<DWORD>(file.size());
        ofn.lpstrDefExt = L"txt";
        ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
        // Loaded when first asked for: the common dialogs' library and all
        // it brings would otherwise cost every start of the program.
        using GetSaveFileNameFn = BOOL(WINAPI*)(LPOPENFILENAMEW);
        // The static lambda runs once; if loading fails, the pointer stays null and every later
        // save returns here.
        static const auto getSaveFileName = [] {
            HMODULE dialogs = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            return dialogs ? reinterpret_cast<GetSaveFileNameFn>(
                                 reinterpret_cast<void*>(GetProcAddress(dialogs, "GetSaveFileNameW")))
                           : nullptr;
        }();
        if (!getSaveFileName) return;
        const HWND focus = GetFocus();
        const bool chosen = getSaveFileName(&ofn);
        if (focus) SetFocus(focus);  // back where it was, as after every dialog
        if (!chosen) return;
        // c_str() stops at the first null, which trims the unused part of the buffer.
        path = Utf8(file.c_str());
    }
    if (path.empty()) return;  // cancelled
    std::string why;
    if (!model_.SaveTo(path, why)) ShowMessage(hwnd_, ui::MessageKind::Error, ui::kAppTitle, why);
}

void TFormMonitor::CopyText() {
    const std::wstring text = Wide(model_.Text("\r\n"));
    if (!OpenClipboard(hwnd_)) return;
    EmptyClipboard();
    // The +1 makes room for the terminating null, which memcpy copies too.
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* p = GlobalLock(mem)) {
            std::memcpy(p, text.c_str(), bytes);
            GlobalUnlock(mem);
            // On success the clipboard owns mem; it is freed here only when the handover fails.
            if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
        } else {
            GlobalFree(mem);
        }
    }
    CloseClipboard();
}

}  // namespace tavrelo::win32
