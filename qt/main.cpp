// Tavrelo: configures a Modbus RTU adapter over a PC serial port.
#include <QtGlobal>
#include <cstring>
#include <exception>
#include <iostream>

#include "qt/Application.h"
#include "qt/Startup.h"
#include "settings/Locations.h"
#include "tavrelo_version.h"

namespace {

QtMessageHandler gQtOwnHandler = nullptr;

// Qt's messages, but for the one the window has no use for: where
// XDG_RUNTIME_DIR is unset Qt says so at every start, and picks a folder
// the window never needs.
void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    if (gQtOwnHandler) gQtOwnHandler(type, context, message);
}

// --version and --help, answered before Qt looks for a display, so that
// they work where there is none. Returns the exit status, or -1 to go on.
int AnsweredWithoutAWindow(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::cout << "tavrelo " << TAVRELO_VERSION_TEXT << "\n";
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << "Usage: tavrelo [Qt options]\n"
                         "The window of Tavrelo: reads and programs a Modbus RTU configuration adapter (unit 0,\n"
                         "9600 bit/s 8N1) over a serial port. It takes no options of its own but these two;\n"
                         "its settings are in tavrelo.ini (tavrelo-cli ports says where).\n"
                         "  -h, --help     print this help and exit\n"
                         "  -V, --version  print the version and exit\n"
                         "See tavrelo(1), and tavrelo-cli(1) for the command-line tool.\n";
            return 0;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = AnsweredWithoutAWindow(argc, argv); status >= 0) return status;
    gQtOwnHandler = qInstallMessageHandler(FilterQtMessages);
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
