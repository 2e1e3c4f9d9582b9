#include "platform/FileSystem.h"
#include "platform/Process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace tavrelo::platform {

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, std::string& error) {
    const std::string tmp = path + ".tmp";
    auto fail = [&](const char* step) {
        error = std::string(step) + " " + tmp + ": " + SystemErrorText(errno);
        return false;
    };
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot create");
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            const int e = errno;
            close(fd);
            unlink(tmp.c_str());
            errno = e;
            return fail("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return fail("cannot write");
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        errno = e;
        error = "cannot replace " + path + ": " + SystemErrorText(e);
        return false;
    }
    // The rename itself reaches the disk with its folder.
    const auto folder = std::filesystem::path(path).parent_path();
    int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace tavrelo::platform
