// Tavrelo: configures a Modbus RTU adapter over a PC serial port. The native
// Windows window.
#include "win32/Dialogs.h"
#include "win32/Monitor.h"
#include "win32/Unit1.h"

#include <commctrl.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "settings/Locations.h"
#include "ui/Unit1.h"

namespace {

int Run() {
    using namespace tavrelo;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    ui::SetDecimalSeparatorSource(&win32::SystemDecimalSeparator);
    EnsureSettingsFolder();

    // The main window, then the dial-up dialog, then the check-options
    // dialog, each dialog's creation handler run as it is created; then the
    // main window is shown, with its FormShow. The dialogs' windows are made
    // when they are first opened: start-up costs none that nobody opens.
    win32::TForm1 form(ui::DefaultIniPath());
    win32::TFormConnect connect(form.Hwnd());
    connect.FormCreate();
    win32::TFOptions options(form.Hwnd());
    options.FormCreate();

    std::unique_ptr<win32::TFormMonitor> monitor;  // made when "Монитор обмена…" first opens it
    form.OnOpenDialog = [&](ui::Control which) {
        if (which == ui::Control::NOptions) options.Open();
        if (which == ui::Control::NConnect) connect.Open();
        if (which == ui::Control::NMonitor) {
            if (!monitor) monitor = std::make_unique<win32::TFormMonitor>(form.Hwnd());
            monitor->Open();
        }
    };
    form.OnPickDevice = &win32::PickDevice;
    // Closing the main window ends the program, whatever dialog is open.
    form.OnClosed = [&] { connect.Logic().StopTimer(); };

    form.Show();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (win32::Form::DialogMessage(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The last barrier: an error outside any handler (which the general
    // error handler shows) is told, never an abort.
    try {
        return Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrelo: %s\n", e.what());
        MessageBoxW(nullptr, tavrelo::win32::Wide(e.what()).c_str(), L"Tavrelo", MB_OK | MB_ICONERROR);
    } catch (...) {
        std::fprintf(stderr, "tavrelo: unexpected error\n");
    }
    return 1;
}
