// Tavrelo: configures a Modbus RTU adapter over a PC serial port.
#include "app/Application.h"
#include "program/Startup.h"
#include "settings/Locations.h"

int main(int argc, char** argv) {
    tavrelo::TApplication app(argc, argv);
    tavrelo::EnsureSettingsFolder();
    auto program = tavrelo::CreateProgram();
    program->Form1->show();
    return app.exec();
}
