/*
 * Puts Win32 windows over the toolkit-free dialog rules. The options and connect dialogs pass
 * their control notifications, arriving in Command and Handle, to ui::TFOptions and
 * ui::TFormConnect. The device picker runs its own modal message loop over ui::TFormDevice, polls
 * a background search on a timer, and returns the chosen device or no value.
 */
#include "win32/Dialogs.h"

namespace tavrelo::win32 {

using ui::Control;

namespace {

void Centre(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Places the window, at its current size, in the middle of the primary screen; SWP_NOSIZE
    // keeps that size and SWP_NOZORDER keeps its stacking.
    SetWindowPos(hwnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Raise(HWND hwnd) {
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
}

}  // namespace

TFOptions::TFOptions(HWND owner)
    : Form(ui::OptionsForm(), kOptionsClass, WS_POPUP | WS_CAPTION | WS_THICKFRAME, WS_EX_DLGMODALFRAME, owner,
           nullptr, true, false) {
    // The rules object is made in the body, after Form is built, because its constructor at once
    // asks this view for its four field controls and sets their limits.
    logic_ = std::make_unique<ui::TFOptions>(*this);
}

void TFOptions::Made() { Centre(hwnd_); }

TFOptions::~TFOptions() = default;

void TFOptions::FormCreate() { Guard([this] { logic_->FormCreate(); }); }

void TFOptions::Open() {
    Make();
    Raise(hwnd_);
    FocusFirst();  // the first field
}

void TFOptions::Command(Control control, int code) {
    switch (control) {
        case Control::EPb:
        case Control::ECO2:
        case Control::EN2:
        case Control::ERoN:
            // Only EN_CHANGE reaches the rules, so other edit notifications do not run the fields'
            // change handling.
            if (code == EN_CHANGE) logic_->TextChanged(control);
            return;
        default:
            // IDOK and IDCANCEL from the keyboard: there is no Cancel, and
            // Enter presses no button.
            if (code == BN_CLICKED) logic_->Clicked(control);
            return;
    }
}

TFormConnect::TFormConnect(HWND owner)
    : Form(ui::ConnectForm(), kConnectClass, WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, owner, nullptr,
           false, false) {
    logic_ = std::make_unique<ui::TFormConnect>(*this);
}

void TFormConnect::Made() {
    SetWindowPos(hwnd_, nullptr, Scaled(242, Dpi()), Scaled(221, Dpi()), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TFormConnect::~TFormConnect() {
    // Stops timer 1 on the window, but only while the window handle still exists.
    if (hwnd_) KillTimer(hwnd_, 1);
}

void TFormConnect::FormCreate() { Guard([this] { logic_->FormCreate(); }); }

void TFormConnect::Open() {
    Make();
    Raise(hwnd_);
    SetFocus(Item(Control::ConButton1));  // the connect button has the focus
}

void TFormConnect::Command(Control control, int code) {
    if (code != BN_CLICKED) return;
    if (static_cast<int>(control) == IDCANCEL) control = Control::ConButton2;  // Esc
    if (static_cast<int>(control) == IDOK) control = Control::ConButton1;      // Enter: the default button
    logic_->Clicked(control);
}

LRESULT TFormConnect::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_TIMER:
            Guard([this] { logic_->Timer1Timer(); });
            return 0;
        // Answered here rather than passed to Form::Handle, so closing runs only Button2Click.
        case WM_CLOSE:  // the close box cancels, as "Отменить" does
            Guard([this] { logic_->Button2Click(); });
            return 0;
        default: return Form::Handle(msg, wp, lp);
    }
}

namespace {

class DeviceDialog : public Form {
public:
    DeviceDialog(HWND owner, std::uint32_t port, const std::string& current)
        : Form(ui::DeviceForm(), kDeviceClass, WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, owner, nullptr,
               false),
          rules_(port, current, platform::ListSerialDevices()) {
        SetWindowTextW(hwnd_, Wide(rules_.Caption()).c_str());
        ShowRows();
        HWND list = Item(Control::LBPorts);
        if (rules_.CurrentRow() >= 0) SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(rules_.CurrentRow()), 0);
        SetText(Control::EDevice, rules_.InitialDevice());
        Centre(hwnd_);
    }

    // Runs the dialog to its end with the owner disabled, as a modal one.
    std::optional<std::string> Run() {
        HWND owner = GetWindow(hwnd_, GW_OWNER);
        // Disabling the owner keeps its input blocked while the loop below runs, which makes the
        // dialog modal.
        EnableWindow(owner, FALSE);
        Raise(hwnd_);
        FocusFirst();  // the port list, or the device field where the list is empty
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on error; either one ends the loop, as done_
        // does.
        while (!done_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // IsDialogMessageW moves Tab between controls and turns Esc into an IDCANCEL command
            // and Enter into a command for the default button or IDOK, all of which Command treats
            // as finishing.
            if (IsDialogMessageW(hwnd_, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The owner is re-enabled before the dialog hides, so Windows can hand activation back to
        // it rather than to another application.
        EnableWindow(owner, TRUE);
        ShowWindow(hwnd_, SW_HIDE);
        if (owner) SetForegroundWindow(owner);
        return result_;
    }

protected:
    void Command(Control control, int code) override {
        if (control == Control::DevFind && code == BN_CLICKED) {
            // The search runs in the background; a timer asks how it goes.
            rules_.StartFind();
            EnableWindow(Item(Control::DevFind), FALSE);
            ShowRows();
            // Every 50 ms, the WM_TIMER branch of Handle calls FindTick until the search reports
            // that it is done.
            SetTimer(hwnd_, kFindTimer, 50, nullptr);
            return;
        }
        if (control == Control::LBPorts) {
            const int row = static_cast<int>(SendMessageW(Item(Control::LBPorts), LB_GETCURSEL, 0, 0));
            // Both branches act only when the rules report ports: selecting a row copies its
            // device into the edit field, and double-clicking accepts at once.
            if (code == LBN_SELCHANGE && rules_.HasPorts()) SetText(Control::EDevice, rules_.DeviceOfRow(row));
            if (code == LBN_DBLCLK && rules_.HasPorts()) Finish(true);
            return;
        }
        if (code != BN_CLICKED) return;
        if (control == Control::DevOk || static_cast<int>(control) == IDOK) Finish(true);
        if (control == Control::DevCancel || static_cast<int>(control) == IDCANCEL) Finish(false);
    }
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override {
        if (msg == WM_CLOSE) {
            Finish(false);
            return 0;
        }
        if (msg == WM_TIMER && wp == kFindTimer) {
            // On the tick that returns true, the timer stops, the Find button comes back, and the
            // rows are redrawn, with the found row selected if there is one.
            if (rules_.FindTick()) {
                KillTimer(hwnd_, kFindTimer);
                EnableWindow(Item(Control::DevFind), TRUE);
                ShowRows();
                if (const int row = rules_.FoundRow(); row >= 0) {
                    SendMessageW(Item(Control::LBPorts), LB_SETCURSEL, static_cast<WPARAM>(row), 0);
                    SetText(Control::EDevice, rules_.DeviceOfRow(row));
                }
            }
            return 0;
        }
        return Form::Handle(msg, wp, lp);
    }

private:
    static constexpr UINT_PTR kFindTimer = 7;

    // The list as the rules have it now, the selection kept; the status.
    void ShowRows() {
        HWND list = Item(Control::LBPorts);
        // The selection is kept by index, so after the rows change the same position is selected
        // again.
        const auto selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        for (const auto& row : rules_.Rows()) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(row).c_str()));
        if (selected != LB_ERR) SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
        EnableWindow(list, rules_.HasPorts());
        // The status is as wide as its text, as every label is.
        HWND status = Item(Control::DevStatus);
        const std::wstring text = Wide(rules_.Status());
        HDC dc = GetDC(status);
        // The dialog's font is selected into the label's DC for the measurement, and the old
        // object is put back before the DC is released.
        HGDIOBJ old = SelectObject(dc, Font());
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(status, dc);
        RECT r{};
        GetWindowRect(status, &r);
        // Sized before the text goes in, and painted whole: a label widened
        // after its text changed shows the new text cut where the old one ended.
        SetWindowPos(status, nullptr, 0, 0, size.cx + 1, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowTextW(status, text.c_str());
        InvalidateRect(status, nullptr, TRUE);
    }

    void Finish(bool ok) {
        // Only OK takes the edit field's text, passed through TFormDevice::Chosen; Cancel and
        // closing leave result_ empty, so Run returns no value.
        if (ok) result_ = ui::TFormDevice::Chosen(Utf8(WindowText(Item(Control::EDevice))));
        done_ = true;
    }

    ui::TFormDevice rules_;
    bool done_ = false;
    std::optional<std::string> result_;
};

}  // namespace

std::optional<std::string> PickDevice(HWND owner, std::uint32_t port, const std::string& current) {
    DeviceDialog dialog(owner, port, current);
    return dialog.Run();
}

}  // namespace tavrelo::win32
