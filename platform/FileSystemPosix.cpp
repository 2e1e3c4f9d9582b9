#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Process.h"

namespace tavrelo::platform {

namespace {

// The one place where errno becomes a file failure code.
FileErrorCode CodeFromErrno(int e) {
    switch (e) {
        case 0: return FileErrorCode::None;
        case ENOENT:
        case ENOTDIR: return FileErrorCode::NotFound;
        case EACCES:
        case EPERM:
        case EROFS: return FileErrorCode::AccessDenied;
        case EISDIR:
        case ELOOP:  // a link where none was allowed to be followed
        case ENXIO:  // a FIFO with no reader, opened for writing without waiting
            return FileErrorCode::NotRegular;
        default: return FileErrorCode::Io;
    }
}

bool Fail(FileFailure& failure, const std::string& step, const std::string& path, int e) {
    failure = {CodeFromErrno(e), e, step + " " + path + ": " + SystemErrorText(e)};
    return false;
}

bool FailNotRegular(FileFailure& failure, const std::string& path) {
    failure = {FileErrorCode::NotRegular, 0, path + " is not a regular file"};
    return false;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The permission bits a new file gets: 0666 less the process's umask. Read
// from /proc where it can be, since setting the umask to learn it would
// race with files other threads create.
mode_t NewFileMode() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            std::string value;
            status >> value;
            return static_cast<mode_t>(0666 & ~std::strtoul(value.c_str(), nullptr, 8));
        }
        status.ignore(4096, '\n');
    }
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

// Rewrites the file at `path` in place. Used only when its folder refuses a
// new file: the old bytes are overwritten as they go, so a failure halfway
// can leave a mixed file, which is why this is the fallback and not the way.
bool RewriteInPlace(const std::string& path, const void* data, std::size_t size, FileFailure& failure) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(failure, "cannot write", path, errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return FailNotRegular(failure, path);
    }
    // Growing before cutting keeps the file at least as long as the new
    // contents while they are written.
    if (!WriteAll(fd, data, size) || ftruncate(fd, static_cast<off_t>(size)) != 0 || fsync(fd) != 0) {
        const int e = errno;
        close(fd);
        return Fail(failure, "cannot write", path, e);
    }
    if (close(fd) != 0) return Fail(failure, "cannot write", path, errno);
    return true;
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::string& data, FileFailure& failure, std::size_t maxBytes) {
    data.clear();
    failure = {};
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Fail(failure, "cannot open", path, errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        return Fail(failure, "cannot open", path, e);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return FailNotRegular(failure, path);
    }
    char buf[65536];
    while (data.size() < maxBytes) {
        const std::size_t want = std::min(sizeof buf, maxBytes - data.size());
        const ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            close(fd);
            return Fail(failure, "cannot read", path, e);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, FileFailure& failure) {
    failure = {};
    struct stat old {};
    const bool exists = lstat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return Fail(failure, "cannot replace", path, errno);
    if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) return FailNotRegular(failure, path);
    // A file this process may not write is not replaced either, or the
    // rename would undo its protection. Root passes access(), so a file
    // that nobody may write counts as read-only too.
    if (exists) {
        const bool noWriteBit = S_ISREG(old.st_mode) && !(old.st_mode & 0222);
        if (noWriteBit || (access(path.c_str(), W_OK) != 0 && errno != ENOENT))
            return Fail(failure, "cannot write", path, noWriteBit ? EACCES : errno);
    }
    // The permissions to keep: the file's own, or for a link the target's.
    struct stat kept = old;
    const bool keep = exists && (S_ISREG(old.st_mode) || (stat(path.c_str(), &kept) == 0 && S_ISREG(kept.st_mode)));

    // mkstemp creates the file exclusively under a fresh name, so a link or
    // a file planted beside ours is never opened, let alone written through.
    std::string tmp = path + ".tmp-XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // A folder that may not be written to, holding a file that may: the
        // plain rewrite still works where the replacement cannot.
        if ((e == EACCES || e == EPERM) && exists && S_ISREG(old.st_mode)) return RewriteInPlace(path, data, size, failure);
        return Fail(failure, "cannot create", tmp, e);
    }
    auto abandon = [&](const char* step, int e) {
        close(fd);
        unlink(tmp.c_str());
        return Fail(failure, step, tmp, e);
    };
    if (!WriteAll(fd, data, size)) return abandon("cannot write", errno);
    if (fchmod(fd, keep ? (kept.st_mode & 07777) : NewFileMode()) != 0) return abandon("cannot set the permissions of", errno);
    // Only a privileged process may give a file away; otherwise the new
    // file is ours, as the old one was.
    if (keep && (kept.st_uid != geteuid() || kept.st_gid != getegid())) {
        if (fchown(fd, kept.st_uid, kept.st_gid) != 0) {
            // Not permitted: the file keeps our owner.
        }
    }
    if (fsync(fd) != 0) return abandon("cannot write", errno);
    if (close(fd) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        return Fail(failure, "cannot write", tmp, e);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        return Fail(failure, "cannot replace", path, e);
    }
    // The rename itself reaches the disk with its folder.
    const auto folder = std::filesystem::path(path).parent_path();
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

const char* NativeLineEnd() { return "\n"; }

}  // namespace tavrelo::platform
