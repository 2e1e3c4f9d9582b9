// The Win32 front end's base: a top-level window built from a form of the
// layout table, with the system's own controls placed flat on its client
// area (a control's rectangle is its parent's offset plus its own), the
// general error handler around every handler, and the modal messages.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <functional>
#include <map>
#include <string>

#include "ui/Layout.h"
#include "ui/Messages.h"
#include "ui/ValEdit.h"

namespace tavrelo::win32 {

// UTF-8 and UTF-16, as the program's texts and the W functions have them.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// A control's text, read with WM_GETTEXT.
std::wstring WindowText(HWND hwnd);

// The forms' font: "MS Shell Dlg" 8 pt at `dpi` dots per inch (11 px at
// 96), the system's dialog font, which has every Cyrillic glyph where "MS
// Sans Serif" may draw them as bars. One font a DPI, kept for the run.
HFONT FormFont(UINT dpi = 96);

// The DPI a window is shown at: its monitor's where the system tells
// (GetDpiForWindow, Windows 10 1607 and later), else the screen's.
UINT WindowDpi(HWND hwnd);

// `px` pixels at 96 dpi, at `dpi`.
inline int Scaled(int px, UINT dpi) { return MulDiv(px, static_cast<int>(dpi), 96); }

// A vertical scroll bar's width at `dpi`, as a drop-down list's button has it.
int ScrollBarWidth(UINT dpi);

// The system's decimal separator, from the user's locale.
std::string SystemDecimalSeparator();

// Shows a modal message box with one OK button (MessageBoxW) and returns when
// it is closed; the sink of ui::SetMessageSink (a test's) gets it instead.
void ShowMessage(HWND owner, ui::MessageKind kind, const std::string& caption, const std::string& text);

// The edit control of a numeric field: EN_CHANGE from a text set in code is
// no user's change, and a typed full stop becomes the decimal separator.
// Until its form's window is made, it keeps what the rules set and gives it
// to the control then.
class Field : public ui::IValEditView {
public:
    Field() = default;
    // The edit control the field is from now on.
    void Attach(HWND hwnd);
    HWND Hwnd() const { return hwnd_; }
    ui::FieldColor Color() const { return color_; }
    // Whether a text is being set in code now (its EN_CHANGE is ignored).
    bool Quiet() const { return quiet_; }

    std::string Text() const override;
    void SetText(const std::string& text) override;
    void SetColor(ui::FieldColor color) override;
    void SetEnabled(bool enabled) override;

private:
    static LRESULT CALLBACK Subclassed(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data);

    HWND hwnd_ = nullptr;
    std::string text_;
    bool enabled_ = true;
    ui::FieldColor color_ = ui::FieldColor::White;
    bool quiet_ = false;
};

class Form {
public:
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    HWND Hwnd() const { return hwnd_; }
    // The control's window; nullptr before the form's window is made.
    HWND Item(ui::Control control) const;
    // Makes the form's window and its controls, if they are not made yet.
    void Make();
    // The DPI the form is laid out for now, and its font at that DPI.
    UINT Dpi() const { return dpi_; }
    HFONT Font() const { return FormFont(dpi_); }
    // The keyboard for every open form, from the message loop: Tab and the
    // dialog keys, and the arrow keys through a group of radio buttons in
    // the order they stand on the screen. Returns whether it took `msg`.
    static bool DialogMessage(MSG& msg);
    // Puts the focus on the first enabled control in the tab order.
    void FocusFirst();

protected:
    // A window of class `className` for `form`, owned by `owner`, with
    // `menu` (or none); its client area is the form's size, or its outer
    // size is when `outerSize`. It is made at once, or when `makeNow` is
    // false, on the first Make: a dialog's rules may run before (its
    // creation handler sets its fields), and start-up costs no window that
    // nobody opens.
    Form(const ui::FormLayout& form, const wchar_t* className, DWORD style, DWORD exStyle, HWND owner, HMENU menu,
         bool outerSize, bool makeNow = true);
    // Once the window is made: where a form puts itself.
    virtual void Made() {}

    // What the user did to a control: WM_COMMAND's id and code.
    virtual void Command(ui::Control control, int code) = 0;
    virtual LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
    // After every layout (at creation, and when the DPI changes): what a
    // form sizes by itself, such as a font of its own.
    virtual void LaidOut() {}

    // Runs a handler where an error it raises reaches the general error
    // handler: a box titled "Tavrelo" with its text, and the action is
    // abandoned. The one catch point of this front end.
    void Guard(const std::function<void()>& handler);
    // A modal message over this form.
    void Box(ui::MessageKind kind, const std::string& caption, const std::string& text);

    Field& FieldOf(ui::Control control) { return *fields_.at(control); }
    // A control's text set in code, and its text now (what was set, before
    // the window is made).
    void SetText(ui::Control control, const std::string& text);
    std::string TextOf(ui::Control control) const;

    const ui::FormLayout& form_;
    HWND hwnd_ = nullptr;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void CreateControls();
    // Where control `c` goes at the DPI of now, measured with `measure`.
    RECT ControlRect(const ui::ControlEntry& c, const void* measure) const;
    // Places every control and sizes the window for the DPI of now.
    void LayOut();
    // Sizes the window for the DPI of now.
    void SizeWindow();
    // The window's outer size for its client size (or its outer one) at the DPI.
    SIZE WindowSize() const;
    // Moves a radio button's check and focus to the next (or the previous)
    // of its group, in the order they stand on the screen.
    bool ArrowInGroup(HWND radio, bool forward);
    HBRUSH FieldBrush(HWND edit, HDC dc);

    const wchar_t* className_;
    DWORD style_, exStyle_;
    HWND owner_;
    HMENU menu_;
    bool hasMenu_, outerSize_;
    std::map<ui::Control, std::string> texts_;  // set before the window was made
    UINT dpi_ = 96;
    HWND focus_ = nullptr;  // the control that had the focus when the form was last active
    std::map<ui::Control, HWND> items_;
    std::map<ui::Control, Field*> fields_;
    std::map<HWND, Field*> fieldsByHwnd_;
};

}  // namespace tavrelo::win32
