#include "app/Startup.h"

#include <QCoreApplication>
#include <QMenuBar>

#include "app/Application.h"

namespace tavrelo {

std::unique_ptr<Program> CreateProgram(const QString& iniPath) {
    auto program = std::make_unique<Program>();
    program->Form1 = std::make_unique<TForm1>(iniPath);
    program->FormConnect = std::make_unique<TFormConnect>();
    TApplication::RunAction(program->FormConnect.get(), [p = program.get()] { p->FormConnect->FormCreate(); });
    program->FOptions = std::make_unique<TFOptions>();
    TApplication::RunAction(program->FOptions.get(), [p = program.get()] { p->FOptions->FormCreate(); });

    QMenu* service = program->Form1->menuBar()->addMenu(QStringLiteral("Сервис"));
    service->setObjectName(QStringLiteral("NService"));
    QAction* options = service->addAction(QStringLiteral("Опции проверки…"));
    options->setObjectName(QStringLiteral("NOptions"));
    QAction* dial = service->addAction(QStringLiteral("Набор номера…"));
    dial->setObjectName(QStringLiteral("NConnect"));
    TFOptions* optionsDialog = program->FOptions.get();
    TFormConnect* connectDialog = program->FormConnect.get();
    QObject::connect(options, &QAction::triggered, optionsDialog, [optionsDialog] { optionsDialog->open(); });
    QObject::connect(dial, &QAction::triggered, connectDialog, [connectDialog] { connectDialog->open(); });

    // Closing the main window ends the program, whatever dialog is open: the
    // dialogs close with it (the dial-up dialog's poll stops), and the event
    // loop ends even though a dialog was the last window showing.
    QObject::connect(program->Form1.get(), &TForm1::Closed, optionsDialog, [optionsDialog, connectDialog] {
        connectDialog->reject();
        optionsDialog->hide();
        QCoreApplication::exit(0);
    });
    return program;
}

}  // namespace tavrelo
