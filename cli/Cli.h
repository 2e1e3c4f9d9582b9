// The command-line tool's whole behaviour, callable in-process.
#pragma once

#include <ostream>

namespace tavrelo::cli {

// Runs tavrelo-cli with the given arguments, printing results on `out` and
// messages on `err`. Returns the exit status: 0 done, 1 the command failed,
// 2 bad arguments (nothing was sent).
int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tavrelo::cli
