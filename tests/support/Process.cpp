/*
 * Starts child programs with posix_spawn, with standard output and error on two pipes and standard
 * input on /dev/null. RunProgram reads both pipes until the child closes them and only then waits
 * for its status, so a child that fills a pipe is not left blocked. Background keeps the pipes
 * open: NextLine reads standard output one byte at a time, and Stop signals the child, drains its
 * pipes and reaps it, once only.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace tavrelo::test {

namespace {

int Spawn(const std::vector<std::string>& argv, int& outFd, int& errFd) {
    int out[2], err[2];
    // Both pipes are O_CLOEXEC: the dup2 actions give the child copies on 1 and 2 without that
    // flag, and the original ends close at exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its write ends so that its read ends reach end-of-file once the child has
    // exited.
    close(out[1]);
    close(err[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    outFd = out[0];
    errFd = err[0];
    return pid;
}

// Reads both pipes until both are closed.
void Drain(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // The result is ignored; after a timeout every revents is zero and the loop simply polls
        // again.
        poll(fds, 2, 1000);
        for (auto& f : fds) {
            // POLLHUP counts too, so a closed pipe is read once more, returns 0, and is then
            // closed and counted off.
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(f.fd, buf, sizeof buf);
            if (n > 0) {
                (f.fd == outFd ? out : err).append(buf, static_cast<std::size_t>(n));
            } else {
                close(f.fd);
                f.fd = -1;
                --open;
            }
        }
    }
}

void WaitStatus(int pid, ProcessResult& r) {
    int st = 0;
    waitpid(pid, &st, 0);
    r.signaled = WIFSIGNALED(st);
    // For example, a child ended by SIGTERM (15) gets status 143 and signaled true.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

ProcessResult RunProgram(const std::vector<std::string>& argv) {
    ProcessResult r;
    int outFd = -1, errFd = -1;
    int pid = Spawn(argv, outFd, errFd);
    Drain(outFd, errFd, r.out, r.err);
    WaitStatus(pid, r);
    return r;
}

Background::Background(const std::vector<std::string>& argv) { pid_ = Spawn(argv, out_, err_); }

Background::~Background() { Stop(); }

std::string Background::FirstLine() { return NextLine(5000); }

std::string Background::NextLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char c;
        // A read of 0 or an error ends the wait early with an empty result; partial_ keeps what
        // came before.
        if (read(out_, &c, 1) != 1) break;
        if (c == '\n') {
            std::string line;
            line.swap(partial_);
            return line;
        }
        partial_ += c;
    }
    return {};
}

ProcessResult Background::Stop(int signal) {
    ProcessResult r;
    // A second call, including the one from the destructor, returns an empty result without
    // signalling or waiting again.
    if (stopped_) return r;
    stopped_ = true;
    kill(pid_, signal);
    Drain(out_, err_, r.out, r.err);
    WaitStatus(pid_, r);
    return r;
}

}  // namespace tavrelo::test
