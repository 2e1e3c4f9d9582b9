// Tavrelo: configures a Modbus RTU adapter over a PC serial port.
#include <exception>
#include <iostream>

#include "app/Application.h"
#include "program/Startup.h"
#include "settings/Locations.h"

int main(int argc, char** argv) {
    // The last barrier: an error outside any event handler (which the
    // general error handler shows) is told, never an abort.
    try {
        tavrelo::TApplication app(argc, argv);
        tavrelo::EnsureSettingsFolder();
        auto program = tavrelo::CreateProgram();
        program->Form1->show();
        return app.exec();
    } catch (const std::exception& e) {
        std::cerr << "tavrelo: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "tavrelo: unexpected error\n";
    }
    return 1;
}
