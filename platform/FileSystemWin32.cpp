#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/FileSystem.h"
#include "platform/Process.h"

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

bool Fail(FileFailure& failure, const std::string& step, const std::string& path, DWORD e) {
    failure = {CodeFromWin32(e), static_cast<int>(e), step + " " + path + ": " + SystemErrorText(static_cast<int>(e))};
    return false;
}

bool FailNotRegular(FileFailure& failure, const std::string& path) {
    failure = {FileErrorCode::NotRegular, 0, path + " is not a regular file"};
    return false;
}

// A file on a disk, as opposed to a pipe, a console or a serial port.
bool IsDiskFile(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteAll(HANDLE h, const void* data, std::size_t size) {
    DWORD written = 0;
    return WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

// Rewrites the file at `path` in place. Used only when its folder refuses a
// new file: the old bytes are overwritten as they go, so a failure halfway
// can leave a mixed file, which is why this is the fallback and not the way.
bool RewriteInPlace(const std::string& path, const void* data, std::size_t size, FileFailure& failure) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(failure, "cannot write", path, GetLastError());
    if (!IsDiskFile(h)) {
        CloseHandle(h);
        return FailNotRegular(failure, path);
    }
    const bool ok = WriteAll(h, data, size) && SetEndOfFile(h) && FlushFileBuffers(h);
    const DWORD e = GetLastError();
    CloseHandle(h);
    if (!ok) return Fail(failure, "cannot write", path, e);
    return true;
}

std::atomic<unsigned> gTempCounter{0};

}  // namespace

bool ReadRegularFile(const std::string& path, std::string& data, FileFailure& failure, std::size_t maxBytes) {
    data.clear();
    failure = {};
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(failure, "cannot open", path, GetLastError());
    if (!IsDiskFile(h)) {
        CloseHandle(h);
        return FailNotRegular(failure, path);
    }
    char buf[65536];
    while (data.size() < maxBytes) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buf, maxBytes - data.size()));
        DWORD n = 0;
        if (!ReadFile(h, buf, want, &n, nullptr)) {
            const DWORD e = GetLastError();
            CloseHandle(h);
            return Fail(failure, "cannot read", path, e);
        }
        if (n == 0) break;
        data.append(buf, n);
    }
    CloseHandle(h);
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, FileFailure& failure) {
    failure = {};
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailNotRegular(failure, path);
    // A read-only file is not replaced either, or the replacement would
    // undo its protection.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return Fail(failure, "cannot write", path, ERROR_ACCESS_DENIED);

    // CREATE_NEW under a fresh name: nothing planted beside the file, link
    // or not, is ever opened.
    std::string tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD e = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE && e == ERROR_FILE_EXISTS; ++attempt) {
        tmp = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(gTempCounter++) + "-" +
              std::to_string(GetTickCount());
        h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) e = GetLastError();
    }
    if (h == INVALID_HANDLE_VALUE) {
        // A folder that may not be written to, holding a file that may: the
        // plain rewrite still works where the replacement cannot.
        if (e == ERROR_ACCESS_DENIED && exists) return RewriteInPlace(path, data, size, failure);
        return Fail(failure, "cannot create", tmp, e);
    }
    if (!WriteAll(h, data, size) || !FlushFileBuffers(h)) {
        e = GetLastError();
        CloseHandle(h);
        DeleteFileA(tmp.c_str());
        return Fail(failure, "cannot write", tmp, e);
    }
    CloseHandle(h);
    // ReplaceFile keeps the replaced file's attributes and access rights.
    const BOOL replaced = exists ? ReplaceFileA(path.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                                nullptr, nullptr)
                                 : MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!replaced) {
        e = GetLastError();
        DeleteFileA(tmp.c_str());
        return Fail(failure, "cannot replace", path, e);
    }
    return true;
}

const char* NativeLineEnd() { return "\r\n"; }

}  // namespace tavrelo::platform
