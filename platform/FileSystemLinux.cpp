#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/FileSystemBackend.h"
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

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

FileVersion VersionOf(const struct stat& st) {
    const auto written = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), written};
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

std::string FolderOf(const std::string& path) {
    const auto folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// Follows the links at `path` to the file a write should replace. Each link
// must belong to this user or to the system, or a link planted in a shared
// folder could send the write anywhere. The file at the end need not exist.
bool ResolveTarget(const std::string& path, std::string& target, FileFailure& failure) {
    // What the links lead to, as the system follows them: anything but a
    // regular file there (a FIFO behind /dev/stdout, a device) is refused
    // before a link is read.
    struct stat end {};
    if (stat(path.c_str(), &end) == 0 && !S_ISREG(end.st_mode)) return FailNotRegular(failure, path);
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return Fail(failure, "cannot replace", current, errno);
            target = current;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        if (st.st_uid != geteuid() && st.st_uid != 0) {
            failure = {FileErrorCode::AccessDenied, EACCES,
                       "cannot replace " + path + ": " + current + " is a link that belongs to another user"};
            return false;
        }
        std::string next(4096, '\0');
        const ssize_t n = readlink(current.c_str(), next.data(), next.size());
        if (n < 0) return Fail(failure, "cannot replace", current, errno);
        next.resize(static_cast<std::size_t>(n));
        if (next.empty()) return Fail(failure, "cannot replace", current, ENOENT);
        // A relative link counts from the folder it stands in.
        if (next.front() != '/') next = FolderOf(current) + "/" + next;
        current = next;
    }
    return Fail(failure, "cannot replace", path, ELOOP);
}

// Makes sure the file has room for `size` bytes before any of them is
// written, without changing its length, so that a full disk fails the
// write before it changes a byte.
bool ReserveRoom(int fd, std::size_t size) {
    if (size == 0) return true;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // A file system that cannot reserve: at least the free room must suffice.
    struct statvfs vfs {};
    struct stat st {};
    if (fstatvfs(fd, &vfs) != 0 || fstat(fd, &st) != 0) return true;  // nothing better to go by
    const auto have = static_cast<unsigned long long>(st.st_blocks) * 512u +
                      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    if (have >= size) return true;
    errno = ENOSPC;
    return false;
}

// Rewrites the file at `path` in place. Used only when its folder refuses a
// new file: the old bytes are overwritten as they go, which is why this is
// the fallback and not the way. The room is reserved first, so that the
// usual cause of a write failing halfway, a full disk, fails it before.
bool RewriteInPlace(const std::string& path, const void* data, std::size_t size, FileFailure& failure) {
    Fd fd(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0) return Fail(failure, "cannot write", path, errno);
    struct stat st {};
    if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return FailNotRegular(failure, path);
    if (!ReserveRoom(fd.fd, size)) return Fail(failure, "cannot write", path, errno);
    // Growing before cutting keeps the file at least as long as the new
    // contents while they are written.
    if (!WriteAll(fd.fd, data, size) || ftruncate(fd.fd, static_cast<off_t>(size)) != 0 || fsync(fd.fd) != 0)
        return Fail(failure, "cannot write", path, errno);
    if (close(fd.Release()) != 0) return Fail(failure, "cannot write", path, errno);
    return true;
}

// Replaces `target`, which is no link, as ReplaceFileAtomically promises.
bool ReplaceResolved(const std::string& target, const void* data, std::size_t size, FileFailure& failure) {
    struct stat old {};
    const bool exists = lstat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return Fail(failure, "cannot replace", target, errno);
    if (exists && !S_ISREG(old.st_mode)) return FailNotRegular(failure, target);
    // A file this process may not write is not replaced either, or the
    // rename would undo its protection. Root passes access(), so a file
    // that nobody may write counts as read-only too.
    if (exists) {
        const bool noWriteBit = !(old.st_mode & 0222);
        if (noWriteBit || access(target.c_str(), W_OK) != 0)
            return Fail(failure, "cannot write", target, noWriteBit ? EACCES : errno);
    }

    // mkstemp creates the file exclusively under a fresh name, so a link or
    // a file planted beside ours is never opened, let alone written through.
    // The name is short, so that it fits wherever the file's own name does.
    std::string tmp = FolderOf(target) + "/.tavrelo-XXXXXX";
    const int created = mkostemp(tmp.data(), O_CLOEXEC);
    if (created < 0) {
        const int e = errno;
        // A folder that may not be written to, holding a file that may: the
        // plain rewrite still works where the replacement cannot.
        if ((e == EACCES || e == EPERM) && exists) return RewriteInPlace(target, data, size, failure);
        return Fail(failure, "cannot create", tmp, e);
    }
    Fd fd(created);
    auto abandon = [&](const char* step, int e) {
        close(fd.Release());
        unlink(tmp.c_str());
        return Fail(failure, step, tmp, e);
    };
    if (!WriteAll(fd.fd, data, size)) return abandon("cannot write", errno);
    if (fchmod(fd.fd, exists ? (old.st_mode & 07777) : NewFileMode()) != 0)
        return abandon("cannot set the permissions of", errno);
    // Only a privileged process may give a file away; otherwise the new
    // file is ours, as the old one was.
    if (exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        if (fchown(fd.fd, old.st_uid, old.st_gid) != 0) {
            // Not permitted: the file keeps our owner.
        }
    }
    if (fsync(fd.fd) != 0) return abandon("cannot write", errno);
    if (close(fd.Release()) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        return Fail(failure, "cannot write", tmp, e);
    }
    if (std::rename(tmp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        return Fail(failure, "cannot replace", target, e);
    }
    // The rename itself reaches the disk with its folder.
    const int dir = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// The hidden lock file of `target`: ".<name>.lock" beside it, or a short
// name made from it where that would not fit in a file name.
std::string LockPathFor(const std::string& target) {
    const std::filesystem::path p(target);
    const std::string name = p.filename().string();
    std::string lock = "." + name + ".lock";
    if (lock.size() > 255) {
        char hash[24];
        std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(name));
        lock = std::string(".tavrelo-") + hash + ".lock";
    }
    return FolderOf(target) + "/" + lock;
}

// A descriptor to lock for `target`: its lock file, made when missing, or
// where that cannot be (a read-only folder, something planted there) the
// file itself. -1 when neither can be opened: then nothing can be written.
int OpenLockFor(const std::string& target) {
    const std::string lock = LockPathFor(target);
    for (int flags : {O_RDWR | O_CREAT, O_RDONLY}) {
        const int fd = open(lock.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, NewFileMode());
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
        close(fd);
        break;
    }
    return open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Takes an exclusive lock on `fd`, the descriptor of `target` or of its
// lock file, waiting at most kFileLockWaitMs for another holder.
bool LockFor(int fd, const std::string& target, FileFailure& failure) {
    return backend::LockWithin(
        [&](FileFailure& f) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) return backend::LockTry::Locked;
            if (errno == EWOULDBLOCK || errno == EINTR) return backend::LockTry::Held;
            Fail(f, "cannot lock", target, errno);
            return backend::LockTry::Failed;
        },
        target, failure);
}

}  // namespace

bool GetFileVersion(const std::string& path, FileVersion& version) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    version = VersionOf(st);
    return true;
}

bool ReadRegularFile(const std::string& path, std::string& data, FileFailure& failure, std::size_t maxBytes,
                     FileVersion* version) {
    data.clear();
    failure = {};
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0) return Fail(failure, "cannot open", path, errno);
    struct stat st {};
    if (fstat(fd.fd, &st) != 0) return Fail(failure, "cannot open", path, errno);
    if (!S_ISREG(st.st_mode)) return FailNotRegular(failure, path);
    if (version) *version = VersionOf(st);
    // Room for what the file holds now, so that a large file is not copied
    // as its buffer grows.
    if (st.st_size > 0) data.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), maxBytes));
    char buf[65536];
    while (data.size() < maxBytes) {
        const std::size_t want = std::min(sizeof buf, maxBytes - data.size());
        const ssize_t n = read(fd.fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(failure, "cannot read", path, errno);
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

namespace backend {

bool ResolveWriteTarget(const std::string& path, std::string& target, FileFailure& failure) {
    if (!ResolveTarget(path, target, failure)) return false;
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return FailNotRegular(failure, target);
    return true;
}

bool ReplaceTarget(const std::string& target, const void* data, std::size_t size, FileFailure& failure) {
    return ReplaceResolved(target, data, size, failure);
}

bool AppendToTarget(const std::string& target, const std::string& line, bool sync, FileFailure& failure) {
    // O_NOFOLLOW: a link put in the resolved file's place since is refused;
    // O_NONBLOCK: a FIFO put there never holds the open.
    Fd fd(open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.fd < 0) return Fail(failure, "cannot open", target, errno);
    struct stat st {};
    if (fstat(fd.fd, &st) != 0) return Fail(failure, "cannot open", target, errno);
    if (!S_ISREG(st.st_mode)) return FailNotRegular(failure, target);
    if (!LockFor(fd.fd, target, failure)) return false;
    // Under the lock the end cannot move: what a failed write left of the
    // line is cut off there, so that no torn line stays behind.
    if (fstat(fd.fd, &st) != 0) return Fail(failure, "cannot write", target, errno);
    const off_t end = st.st_size;
    ssize_t n = -1;
    do {
        n = write(fd.fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(line.size())) {
        const int e = n < 0 ? errno : ENOSPC;
        if (ftruncate(fd.fd, end) != 0) {
            // Nothing more can be done: the lock goes with the descriptor.
        }
        return Fail(failure, "cannot write", target, e);
    }
    if (sync && fsync(fd.fd) != 0) return Fail(failure, "cannot write", target, errno);
    return true;  // the lock goes with the descriptor
}

WriteLock::~WriteLock() {
    if (handle_ >= 0) close(static_cast<int>(handle_));  // the lock goes with its descriptor
}

bool WriteLock::Acquire(const std::string& target, FileFailure& failure) {
    const int fd = OpenLockFor(target);
    if (fd < 0) return true;
    handle_ = fd;
    return LockFor(fd, target, failure);
}

}  // namespace backend

const char* NativeLineEnd() { return "\n"; }

}  // namespace tavrelo::platform
