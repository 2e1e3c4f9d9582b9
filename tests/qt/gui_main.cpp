// GoogleTest main for the GUI tests: one application object, on Qt's
// offscreen platform unless a display is asked for.
#include <gtest/gtest.h>

#include "qt/Application.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    tavrelo::qt::TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
