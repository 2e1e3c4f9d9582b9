// TFormMonitor: the Win32 view of the frame monitor, a window beside the
// main one that lists the frames on the line while it is open.
#pragma once

#include "ui/Monitor.h"
#include "win32/Forms.h"

namespace tavrelo::win32 {

inline constexpr const wchar_t* kMonitorClass = L"TavreloMonitor";

class TFormMonitor : public Form, public ui::IMonitorView {
public:
    explicit TFormMonitor(HWND owner);
    ~TFormMonitor() override;
    ui::TFrameMonitor& Model() { return model_; }
    // Shows the window and starts listing.
    void Open();

    void Appended(const std::string& line) override;
    void DroppedFront(std::size_t count) override;
    void Cleared() override { SendMessageW(Item(ui::Control::LBFrames), LB_RESETCONTENT, 0, 0); }

protected:
    void Command(ui::Control control, int code) override;
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override;
    void LaidOut() override;

private:
    void CopyText();
    // "Сохранить…": asks where, and writes the lines there; a failure is told.
    void SaveLines();

    ui::TFrameMonitor model_{this};
    HFONT fixed_ = nullptr;
};

}  // namespace tavrelo::win32
