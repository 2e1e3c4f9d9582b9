// The program's process-wide state, as the tests leave it: the current
// port, the COMn device map, the settings folder, the decimal separator, the
// message sink, the frame and request traces and the stop check.
#pragma once

namespace tavrelo::test {

// A fixture that touches any of that state holds one of these, as its first
// member: the test starts from the defaults, and they are put back when it
// ends, after everything else of the fixture has gone.
class GlobalState {
public:
    GlobalState() { Reset(); }
    ~GlobalState() { Reset(); }
    GlobalState(const GlobalState&) = delete;
    GlobalState& operator=(const GlobalState&) = delete;

    // Puts everything back to how the program starts.
    static void Reset();
};

}  // namespace tavrelo::test
