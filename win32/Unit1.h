// TForm1: the Win32 view of the program's main window, over its rules
// (ui::TForm1). It builds the system's controls from the layout table,
// shows what the rules set and reports what the user did.
#pragma once

#include <functional>
#include <memory>

#include "ui/Unit1.h"
#include "win32/Forms.h"

namespace tavrelo::win32 {

// The main window's class name, by which a driver finds it.
inline constexpr const wchar_t* kForm1Class = L"TavreloForm1";

class TForm1 : public Form, public ui::IForm1View {
public:
    explicit TForm1(const std::string& iniPath);
    ~TForm1() override;

    ui::TForm1& Logic() { return *logic_; }
    // Shows the window (if it is not yet); the first time, FormShow runs.
    void Show();

    // Where "Сервис" opens its dialogs, and where the device dialog gets its
    // choice; the program sets them.
    std::function<void(ui::Control which)> OnOpenDialog;
    std::function<std::optional<std::string>(HWND owner, std::uint32_t port, const std::string& current)> OnPickDevice;
    // The window has closed; the program ends with it.
    std::function<void()> OnClosed;

    // ui::IForm1View
    void SetChecked(ui::Control control, bool checked) override;
    void SetEnabled(ui::Control control, bool enabled) override;
    void SetItemIndex(ui::Control control, int index) override;
    void SetTip(ui::Control control, const std::string& text) override;
    void Repaint(ui::Control control) override;
    ui::IValEditView& FieldView(ui::Control control) override { return FieldOf(control); }
    ui::Rect FrameGeometry() const override;
    ui::Rect VirtualDesktop() const override;
    void MoveTo(int left, int top) override;
    void Close() override;
    void OpenDialog(ui::Control which) override;
    std::optional<std::string> PickDevice(std::uint32_t port, const std::string& current) override;
    void ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) override {
        Box(kind, caption, text);
    }

protected:
    void Command(ui::Control control, int code) override;
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override;

private:
    HMENU menu_ = nullptr;
    bool shown_ = false;
    std::unique_ptr<ui::TForm1> logic_;
};

}  // namespace tavrelo::win32
