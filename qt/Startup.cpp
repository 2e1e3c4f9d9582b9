#include "qt/Startup.h"

#include <QCoreApplication>
#include <QScreen>

#include "qt/Application.h"
#include "ui/Layout.h"
#include "qt/DeviceDialog.h"

namespace tavrelo::qt {

void PlaceBesideMainWindow(QWidget& window, const QWidget& main) {
    const QRect m = main.frameGeometry();
    // The window's frame is not known before it is first shown: it is
    // taken to be the main window's.
    const QSize frame = window.size() + (m.size() - main.geometry().size());
    const QScreen* screen = main.screen();
    const QRect work = screen ? screen->availableGeometry() : m;
    const ui::Rect at = ui::PlaceBeside({m.left(), m.top(), m.width(), m.height()}, frame.width(), frame.height(),
                                        {work.left(), work.top(), work.width(), work.height()});
    window.move(at.left, at.top);
}

std::unique_ptr<Program> CreateProgram(const QString& iniPath) {
    auto program = std::make_unique<Program>();
    program->Form1 = std::make_unique<TForm1>(iniPath);
    program->FormConnect = std::make_unique<TFormConnect>();
    TApplication::RunAction(program->FormConnect.get(), [p = program.get()] { p->FormConnect->FormCreate(); });
    program->FOptions = std::make_unique<TFOptions>();
    TApplication::RunAction(program->FOptions.get(), [p = program.get()] { p->FOptions->FormCreate(); });

    TFOptions* optionsDialog = program->FOptions.get();
    TFormConnect* connectDialog = program->FormConnect.get();
    Program* p = program.get();
    program->Form1->OnOpenDialog = [p, optionsDialog, connectDialog](ui::Control which) {
        if (which == ui::Control::NOptions) optionsDialog->open();
        if (which == ui::Control::NConnect) connectDialog->open();
        if (which == ui::Control::NMonitor) {
            // Beside the main window, which stays usable while it lists.
            if (!p->FormMonitor) p->FormMonitor = std::make_unique<TFormMonitor>();
            if (!p->FormMonitor->isVisible()) PlaceBesideMainWindow(*p->FormMonitor, *p->Form1);
            p->FormMonitor->show();
            p->FormMonitor->raise();
        }
    };
    program->Form1->SetDevicePicker(&TFormDevice::Pick);

    // Closing the main window ends the program, whatever dialog is open: the
    // dialogs close with it (the dial-up dialog's poll stops), and the event
    // loop ends even though a dialog was the last window showing.
    QObject::connect(program->Form1.get(), &TForm1::Closed, optionsDialog, [p, optionsDialog, connectDialog] {
        connectDialog->reject();
        optionsDialog->hide();
        if (p->FormMonitor) p->FormMonitor->hide();
        QCoreApplication::exit(0);
    });
    return program;
}

}  // namespace tavrelo::qt
