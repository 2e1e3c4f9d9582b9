#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/FileSystemBackend.h"
#include "platform/Process.h"
#include "platform/Unicode.h"

namespace tavrelo::platform {

namespace {

// The one place where a Win32 error becomes a file failure code.
FileErrorCode CodeFromWin32(DWORD e) {
    switch (e) {
        case ERROR_SUCCESS: return FileErrorCode::None;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE: return FileErrorCode::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return FileErrorCode::AccessDenied;
        case ERROR_DIRECTORY:
        case ERROR_PIPE_BUSY:
        case ERROR_BAD_PIPE: return FileErrorCode::NotRegular;
        default: return FileErrorCode::Io;
    }
}

std::wstring W(const std::string& utf8) { return WideFromUtf8(utf8); }

std::string U(const std::wstring& wide) { return Utf8FromWide(wide); }

bool Fail(FileFailure& failure, const std::string& step, const std::string& path, DWORD e) {
    failure = {CodeFromWin32(e), static_cast<int>(e), step + " " + path + ": " + SystemErrorText(static_cast<int>(e))};
    return false;
}

bool FailNotRegular(FileFailure& failure, const std::string& path) {
    failure = {FileErrorCode::NotRegular, 0, path + " is not a regular file"};
    return false;
}

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return h != INVALID_HANDLE_VALUE; }
};

// A file on a disk, as opposed to a pipe, a console or a serial port.
bool IsDiskFile(HANDLE h, BY_HANDLE_FILE_INFORMATION* out = nullptr) {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (out) *out = info;
    return disk;
}

FileVersion VersionOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
            (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime};
}

// Readers let writers replace the file under them, as the POSIX rename does.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool WriteAll(HANDLE h, const void* data, std::size_t size) {
    DWORD written = 0;
    return WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The file a write to `path` should replace: the file itself, or where a
// symbolic link at `path` leads. The file at the end need not exist.
bool ResolveTarget(const std::string& path, std::string& target, FileFailure& failure) {
    target = path;
    const DWORD attributes = GetFileAttributesW(W(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    Handle h(CreateFileW(W(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) return Fail(failure, "cannot replace", path, GetLastError());
    std::wstring final(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h.h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    if (n == 0 || n >= final.size()) return Fail(failure, "cannot replace", path, GetLastError());
    final.resize(n);
    target = U(final);
    return true;
}

// Makes sure the file has room for `size` bytes before any is written, so
// that a full disk fails the write before it changes a byte.
bool ReserveRoom(HANDLE h, std::size_t size) {
    FILE_ALLOCATION_INFO info{};
    info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(h, FileAllocationInfo, &info, sizeof info)) return true;
    const DWORD e = GetLastError();
    // A file system that cannot reserve is written as before.
    return e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION;
}

// Rewrites the file at `path` in place. Used only when its folder refuses a
// new file: the old bytes are overwritten as they go, which is why this is
// the fallback and not the way; the room is reserved first.
bool RewriteInPlace(const std::string& path, const void* data, std::size_t size, FileFailure& failure) {
    Handle h(CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    if (!h.Valid()) return Fail(failure, "cannot write", path, GetLastError());
    if (!IsDiskFile(h.h)) return FailNotRegular(failure, path);
    if (!ReserveRoom(h.h, size)) return Fail(failure, "cannot write", path, GetLastError());
    if (!WriteAll(h.h, data, size) || !SetEndOfFile(h.h) || !FlushFileBuffers(h.h))
        return Fail(failure, "cannot write", path, GetLastError());
    return true;
}

std::atomic<unsigned> gTempCounter{0};

bool ReplaceResolved(const std::string& target, const void* data, std::size_t size, FileFailure& failure) {
    const std::wstring wide = W(target);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailNotRegular(failure, target);
    // A read-only file is not replaced either, or the replacement would
    // undo its protection.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return Fail(failure, "cannot write", target, ERROR_ACCESS_DENIED);

    // CREATE_NEW under a fresh, short name: nothing planted beside the file,
    // link or not, is ever opened, and the name fits wherever the file's does.
    std::string tmp;
    HANDLE created = INVALID_HANDLE_VALUE;
    DWORD e = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE && e == ERROR_FILE_EXISTS; ++attempt) {
        tmp = FolderOf(target) + "\\.tavrelo-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(gTempCounter++);
        created = CreateFileW(W(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE) e = GetLastError();
    }
    if (created == INVALID_HANDLE_VALUE) {
        // A folder that may not be written to, holding a file that may: the
        // plain rewrite still works where the replacement cannot.
        if (e == ERROR_ACCESS_DENIED && exists) return RewriteInPlace(target, data, size, failure);
        return Fail(failure, "cannot create", tmp, e);
    }
    {
        Handle h(created);
        if (!WriteAll(h.h, data, size) || !FlushFileBuffers(h.h)) {
            e = GetLastError();
            CloseHandle(h.h);
            h.h = INVALID_HANDLE_VALUE;
            DeleteFileW(W(tmp).c_str());
            return Fail(failure, "cannot write", tmp, e);
        }
    }
    // ReplaceFile keeps the replaced file's attributes and access rights.
    const BOOL replaced = exists ? ReplaceFileW(wide.c_str(), W(tmp).c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                                nullptr, nullptr)
                                 : MoveFileExW(W(tmp).c_str(), wide.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!replaced) {
        e = GetLastError();
        DeleteFileW(W(tmp).c_str());
        return Fail(failure, "cannot replace", target, e);
    }
    return true;
}

// The hidden lock file of `target`: ".<name>.lock" beside it, or a short
// name made from it where that would not fit in a file name.
std::string LockPathFor(const std::string& target) {
    const auto slash = target.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string lock = "." + name + ".lock";
    if (lock.size() > 255) lock = ".tavrelo-" + std::to_string(std::hash<std::string>{}(name)) + ".lock";
    return FolderOf(target) + "\\" + lock;
}

// A handle to lock for `target`: its lock file, made when missing, or where
// that cannot be the file itself; invalid when neither can be opened.
HANDLE OpenLockFor(const std::string& target) {
    HANDLE h = CreateFileW(W(LockPathFor(target)).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        if (IsDiskFile(h)) return h;
        CloseHandle(h);
    }
    return CreateFileW(W(target).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

bool GetFileVersion(const std::string& path, FileVersion& version) {
    Handle h(CreateFileW(W(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.Valid() || !GetFileInformationByHandle(h.h, &info)) return false;
    version = VersionOf(info);
    return true;
}

bool ReadRegularFile(const std::string& path, std::string& data, FileFailure& failure, std::size_t maxBytes,
                     FileVersion* version) {
    data.clear();
    failure = {};
    Handle h(CreateFileW(W(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.Valid()) return Fail(failure, "cannot open", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsDiskFile(h.h, &info)) return FailNotRegular(failure, path);
    if (version) *version = VersionOf(info);
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, maxBytes)));
    char buf[65536];
    while (data.size() < maxBytes) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buf, maxBytes - data.size()));
        DWORD n = 0;
        if (!ReadFile(h.h, buf, want, &n, nullptr)) return Fail(failure, "cannot read", path, GetLastError());
        if (n == 0) break;
        data.append(buf, n);
    }
    return true;
}

namespace {

// Takes an exclusive lock on the byte at `at` of `h`, the handle of
// `target` or of its lock file, waiting at most kFileLockWaitMs for another
// holder.
bool LockFor(HANDLE h, OVERLAPPED& at, const std::string& target, FileFailure& failure) {
    return backend::LockWithin(
        [&](FileFailure& f) {
            if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return backend::LockTry::Locked;
            const DWORD e = GetLastError();
            if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return backend::LockTry::Held;
            Fail(f, "cannot lock", target, e);
            return backend::LockTry::Failed;
        },
        target, failure);
}

}  // namespace

namespace backend {

bool ResolveWriteTarget(const std::string& path, std::string& target, FileFailure& failure) {
    if (!ResolveTarget(path, target, failure)) return false;
    const DWORD attributes = GetFileAttributesW(W(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailNotRegular(failure, target);
    return true;
}

bool ReplaceTarget(const std::string& target, const void* data, std::size_t size, FileFailure& failure) {
    return ReplaceResolved(target, data, size, failure);
}

bool AppendToTarget(const std::string& target, const std::string& line, bool sync, FileFailure& failure) {
    // The resolved file itself, never a link put in its place since.
    Handle h(CreateFileW(W(target).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.Valid()) return Fail(failure, "cannot open", target, GetLastError());
    if (!IsDiskFile(h.h)) return FailNotRegular(failure, target);
    // A lock on one byte far past any end the file will have: Windows locks
    // are mandatory, so a lock on the data would refuse others' reads.
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x7FFFFFFF;
    if (!LockFor(h.h, at, target, failure)) return false;
    // Under the lock the end cannot move: what a failed write left of the
    // line is cut off there, so that no torn line stays behind.
    LARGE_INTEGER end{};
    bool ok = GetFileSizeEx(h.h, &end) && SetFilePointerEx(h.h, end, nullptr, FILE_BEGIN);
    DWORD e = ok ? 0 : GetLastError();
    if (ok) {
        DWORD written = 0;
        ok = WriteFile(h.h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
        if (!ok) {
            e = GetLastError() ? GetLastError() : ERROR_DISK_FULL;
            if (SetFilePointerEx(h.h, end, nullptr, FILE_BEGIN)) SetEndOfFile(h.h);
        }
    }
    if (ok && sync && !FlushFileBuffers(h.h)) {
        ok = false;
        e = GetLastError();
    }
    UnlockFileEx(h.h, 0, 1, 0, &at);
    return ok ? true : Fail(failure, "cannot write", target, e);
}

WriteLock::~WriteLock() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handle_)));  // the lock goes with it
}

bool WriteLock::Acquire(const std::string& target, FileFailure& failure) {
    HANDLE h = OpenLockFor(target);
    if (h == INVALID_HANDLE_VALUE) return true;
    handle_ = static_cast<long long>(reinterpret_cast<INT_PTR>(h));
    OVERLAPPED at{};
    return LockFor(h, at, target, failure);
}

}  // namespace backend

const char* NativeLineEnd() { return "\r\n"; }

}  // namespace tavrelo::platform
