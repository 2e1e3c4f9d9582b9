// Tavrelo: configures a Modbus RTU adapter over a PC serial port.
#include <exception>
#include <iostream>

#include "qt/Application.h"
#include "qt/Startup.h"
#include "settings/Locations.h"

int main(int argc, char** argv) {
    // The last barrier: an error outside any event handler (which the
    // general error handler shows) is told, never an abort.
    try {
        tavrelo::qt::TApplication app(argc, argv);
        tavrelo::EnsureSettingsFolder();
        auto program = tavrelo::qt::CreateProgram();
        program->Form1->show();
        return app.exec();
    } catch (const std::exception& e) {
        std::cerr << "tavrelo: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "tavrelo: unexpected error\n";
    }
    return 1;
}
