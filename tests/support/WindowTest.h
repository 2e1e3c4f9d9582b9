// The fixtures every window test shares, whatever the toolkit: the
// program's global state put back afterwards, and the window's files in a
// folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/GlobalState.h"
#include "tests/support/WindowFiles.h"

namespace tavrelo::test {

class WindowTest : public ::testing::Test {
protected:
    void WriteIni(const std::string& text) { files.WriteIni(text); }

    GlobalState state;  // first: it puts everything back after the rest has gone
    WindowFiles files;
    const std::filesystem::path ini = files.Ini();
};

}  // namespace tavrelo::test
