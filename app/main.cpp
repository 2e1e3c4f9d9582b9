// Tavrelo: configures a Modbus RTU adapter over a PC serial port.
#include "app/Application.h"
#include "app/Unit1.h"

int main(int argc, char** argv) {
    tavrelo::TApplication app(argc, argv);
    tavrelo::TForm1 form;
    form.show();
    return app.exec();
}
