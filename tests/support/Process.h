// Child processes for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace tavrelo::test {

struct ProcessResult {
    int status = -1;        // exit status, or 128 + signal
    bool signaled = false;  // ended by a signal rather than by exiting
    std::string out;
    std::string err;
};

// Runs a program to the end, capturing both outputs.
ProcessResult RunProgram(const std::vector<std::string>& argv);

// A program left running, for example the simulated adapter.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // The first line of its standard output (waits up to 5 s; empty if none).
    std::string FirstLine();
    // The next line of its standard output, waiting at most `timeoutMs`;
    // empty when none came whole by then (what came of it is kept).
    std::string NextLine(int timeoutMs);
    // Sends `signal` (SIGTERM by default), waits for the end, and returns
    // the exit status and what the program printed from then on.
    ProcessResult Stop(int signal = 15);
    int Pid() const { return pid_; }

private:
    int pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool stopped_ = false;
    std::string partial_;  // what came of a line NextLine did not finish
};

}  // namespace tavrelo::test
