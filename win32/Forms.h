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

// The forms' font: "MS Shell Dlg" 8 pt, the system's dialog font, which
// has every Cyrillic glyph where "MS Sans Serif" may draw them as bars.
HFONT FormFont();

// The system's decimal separator, from the user's locale.
std::string SystemDecimalSeparator();

// Shows a modal message box with one OK button (MessageBoxW) and returns when
// it is closed; the sink of ui::SetMessageSink (a test's) gets it instead.
void ShowMessage(HWND owner, ui::MessageKind kind, const std::string& caption, const std::string& text);

// The edit control of a numeric field: EN_CHANGE from a text set in code is
// no user's change, and a typed full stop becomes the decimal separator.
class Field : public ui::IValEditView {
public:
    explicit Field(HWND hwnd);
    HWND Hwnd() const { return hwnd_; }
    ui::FieldColor Color() const { return color_; }
    // Whether a text is being set in code now (its EN_CHANGE is ignored).
    bool Quiet() const { return quiet_; }

    std::string Text() const override;
    void SetText(const std::string& text) override;
    void SetColor(ui::FieldColor color) override;
    void SetEnabled(bool enabled) override { EnableWindow(hwnd_, enabled); }

private:
    static LRESULT CALLBACK Subclassed(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data);

    HWND hwnd_;
    ui::FieldColor color_ = ui::FieldColor::White;
    bool quiet_ = false;
};

class Form {
public:
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    HWND Hwnd() const { return hwnd_; }
    HWND Item(ui::Control control) const;
    // Every open form, for the message loop's keyboard navigation.
    static bool DialogMessage(MSG& msg);

protected:
    // A window of class `className` for `form`, owned by `owner`, with
    // `menu` (or none); its client area is the form's size, or its outer
    // size is when `outerSize`.
    Form(const ui::FormLayout& form, const wchar_t* className, DWORD style, DWORD exStyle, HWND owner, HMENU menu,
         bool outerSize);

    // What the user did to a control: WM_COMMAND's id and code.
    virtual void Command(ui::Control control, int code) = 0;
    virtual LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);

    // Runs a handler where an error it raises reaches the general error
    // handler: a box titled "Tavrelo" with its text, and the action is
    // abandoned. The one catch point of this front end.
    void Guard(const std::function<void()>& handler);
    // A modal message over this form.
    void Box(ui::MessageKind kind, const std::string& caption, const std::string& text);

    Field& FieldOf(ui::Control control) { return *fields_.at(control); }
    // The form's caption, and its controls' text set in code.
    void SetText(ui::Control control, const std::string& text);

    const ui::FormLayout& form_;
    HWND hwnd_ = nullptr;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void CreateControls();
    HBRUSH FieldBrush(HWND edit, HDC dc);

    std::map<ui::Control, HWND> items_;
    std::map<ui::Control, Field*> fields_;
    std::map<HWND, Field*> fieldsByHwnd_;
};

}  // namespace tavrelo::win32
