// A window test with a simulated adapter on a pty of its own, the window's
// COM1 mapped to it. Needs a pty: not on Windows.
#pragma once

#include <memory>

#include "sim/PtyServer.h"
#include "tests/support/WindowTest.h"

namespace tavrelo::test {

class AdapterWindowTest : public WindowTest {
protected:
    // Starts the adapter and writes an INI file whose COM1 stands for it.
    sim::AdapterSimulator& WithAdapter(sim::SimOptions options = {}) {
        adapter = std::make_unique<sim::InProcessSimulator>(std::move(options));
        WriteIni("[Port]\nCOM=1\n\n[Devices]\nCOM1=" + adapter->DevicePath() + "\n");
        return adapter->Simulator();
    }

    std::unique_ptr<sim::InProcessSimulator> adapter;
};

}  // namespace tavrelo::test
