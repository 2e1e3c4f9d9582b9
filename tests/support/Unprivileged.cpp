/*
 * Runs a piece of a test as user and group 65534 when this process is root: a forked child drops
 * its supplementary groups, then its group, then its user, runs the piece and sends its text back
 * through a pipe. Otherwise the piece runs directly in this process.
 */
#include "tests/support/Unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tavrelo::test {

namespace {
constexpr unsigned kNobody = 65534;
// The child exits with this code when a drop fails; the parent turns it into nullopt.
constexpr int kCannotDrop = 77;
}  // namespace

unsigned UnprivilegedUid() { return geteuid() == 0 ? kNobody : geteuid(); }

std::optional<std::string> RunUnprivileged(const std::function<std::string()>& piece) {
    if (geteuid() != 0) return piece();
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        close(fds[0]);
        // Groups and the gid change while the process is still root; after setuid it could no
        // longer change them.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(kCannotDrop);
        const std::string what = piece();
        std::size_t done = 0;
        while (done < what.size()) {
            const ssize_t n = write(fds[1], what.data() + done, what.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // _exit skips the atexit handlers and stdio buffers copied from the parent.
        _exit(0);
    }
    close(fds[1]);
    std::string what;
    char buf[512];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        what.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotDrop) return std::nullopt;
    // A child that crashed or exited non-zero keeps what it wrote, with a note appended.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return what + " (the unprivileged part did not end normally)";
    return what;
}

}  // namespace tavrelo::test
