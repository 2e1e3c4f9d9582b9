// A station: `apply PROFILE --watch` programs each adapter as it is
// plugged in, until Ctrl-C, with a line a unit as it is done.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/Options.h"

namespace tavrelo::cli {

// Watches the ports `given` (each while it exists), or when none is given
// the USB serial ports and the devices COM1..COM4 are mapped to, and runs
// the apply of `o` on each that appears where an adapter answers a probe (a
// port where none does gets its line and is left alone). A unit that fails
// is tried again only when it is plugged in again. Ends at a stop signal,
// once the units at work are done, with a summary; returns 0 when none
// failed, else 1.
int RunStation(const Options& o, const std::vector<std::string>& given, std::ostream& out, std::ostream& err);

}  // namespace tavrelo::cli
