// tavrelo-cli: the command-line tool.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "cli/Cli.h"
#include "platform/Main.h"
#include "platform/Process.h"

int Utf8Main(int argc, char** argv) {
    // Before anything is opened: a closed standard output must not become
    // the serial port, which would then receive what is printed.
    const int closed = tavrelo::platform::GuardStandardStreams();
    // A reader that goes away (| head) must not end the tool between two
    // writes to an adapter: the failed output is reported at the end.
    tavrelo::platform::IgnoreBrokenPipe();
    tavrelo::platform::UseUtf8Console();
    int status = 1;
    try {
        status = tavrelo::cli::RunCli(argc, argv, std::cout, std::cerr);
    } catch (const std::exception& e) {
        // The last barrier: whatever escapes is told, never an abort.
        std::cerr << "tavrelo-cli: " << e.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "tavrelo-cli: unexpected error\n";
        return 1;
    }
    // Output that did not arrive is a failure, after the work is done.
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const int e = errno;
    if ((closed & 2) || !flushed || std::ferror(stdout) || !std::cout) {
        std::cerr << "tavrelo-cli: cannot write the output: "
                  << ((closed & 2) ? "standard output is closed" : std::strerror(flushed ? EIO : e)) << "\n";
        if (status == 0) status = 1;
    }
    return status;
}
