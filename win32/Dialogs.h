// The Win32 views of the check-options, dial-up and device dialogs, over
// their rules.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/Connection.h"
#include "ui/DeviceDialog.h"
#include "ui/uOptions.h"
#include "win32/Forms.h"

namespace tavrelo::win32 {

inline constexpr const wchar_t* kOptionsClass = L"TavreloOptions";
inline constexpr const wchar_t* kConnectClass = L"TavreloConnect";
inline constexpr const wchar_t* kDeviceClass = L"TavreloDevice";

// The check-options dialog: a resizable frame with no system menu and no
// title-bar buttons, so no close box and no Cancel; centred on the screen.
class TFOptions : public Form, public ui::IOptionsView {
public:
    explicit TFOptions(HWND owner);
    ~TFOptions() override;
    ui::TFOptions& Logic() { return *logic_; }
    // Runs the creation handler where its errors are shown.
    void FormCreate();
    // Shows the dialog, beside the main window (which stays usable).
    void Open();

    ui::IValEditView& FieldView(ui::Control field) override { return FieldOf(field); }
    void Focus(ui::Control field) override {
        if (HWND h = Item(field)) SetFocus(h);
    }
    void CloseOk() override {
        if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
    }
    void ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) override {
        Box(kind, caption, text);
    }

protected:
    void Command(ui::Control control, int code) override;
    void Made() override;

private:
    std::unique_ptr<ui::TFOptions> logic_;
};

// The dial-up dialog, at 242, 221 of the screen; Esc cancels.
class TFormConnect : public Form, public ui::IConnectView {
public:
    explicit TFormConnect(HWND owner);
    ~TFormConnect() override;
    ui::TFormConnect& Logic() { return *logic_; }
    void FormCreate();
    void Open();

    std::string NumberText() const override { return TextOf(ui::Control::Edit1); }
    void SetNumberText(const std::string& text) override { SetText(ui::Control::Edit1, text); }
    void StartTimer() override {
        if (hwnd_) SetTimer(hwnd_, 1, 1000, nullptr);
    }
    void StopTimer() override {
        if (hwnd_) KillTimer(hwnd_, 1);
    }
    void CloseOk() override {
        if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
    }
    void CloseCancel() override {
        if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
    }
    void ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) override {
        Box(kind, caption, text);
    }

protected:
    void Command(ui::Control control, int code) override;
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override;
    void Made() override;

private:
    std::unique_ptr<ui::TFormConnect> logic_;
};

// The device dialog, shown modally over its owner. Returns the device
// chosen, or nullopt when the user cancelled.
std::optional<std::string> PickDevice(HWND owner, std::uint32_t port, const std::string& current);

}  // namespace tavrelo::win32
