// The Qt program's start-up: the main window, then the dial-up dialog, then
// the check-options dialog, each dialog's creation handler run as it is
// created.
#pragma once

#include <QString>
#include <memory>

#include "qt/Unit1.h"
#include "qt/Connection.h"
#include "qt/Monitor.h"
#include "qt/uOptions.h"

namespace tavrelo::qt {

struct Program {
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TFormConnect> FormConnect;
    std::unique_ptr<TFOptions> FOptions;
    std::unique_ptr<TFormMonitor> FormMonitor;  // made when "Монитор обмена…" first opens it
};

// Moves `window` beside `main`: to its right where the screen's work area
// has room, else below or to its left, else where it covers least of it.
void PlaceBesideMainWindow(QWidget& window, const QWidget& main);

// Creates the windows in start-up order, runs the dialogs' creation handlers
// (an error there is shown and start-up goes on), and connects "Сервис" to
// the dialogs and the frame monitor, and "Устройство…" to the device
// dialog. Nothing is shown yet.
std::unique_ptr<Program> CreateProgram(const QString& iniPath = TForm1::DefaultIniPath());

}  // namespace tavrelo::qt
