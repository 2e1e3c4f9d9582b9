// File operations whose safe form differs by operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrelo::platform {

// Why a file operation failed.
enum class FileErrorCode {
    None = 0,
    NotFound,      // the file or its folder does not exist
    AccessDenied,  // no permission, a read-only file system
    NotRegular,    // a folder, a FIFO, a device or a socket stands there
    Io,            // any other failure (a full disk, a file too large)
};

struct FileFailure {
    FileErrorCode code = FileErrorCode::None;
    int native = 0;    // errno, or the Win32 error code
    std::string text;  // what failed and why, for example "cannot create /x/y.tmp-Ab12Cd: Permission denied"

    bool failed() const { return code != FileErrorCode::None; }
};

// Reads at most `maxBytes` from the start of the file at `path` into `data`.
// Anything but a regular file is refused with NotRegular, and never blocks:
// the file is opened without waiting for a writer and its type checked
// before a byte is read. Returns false with the reason in `failure`.
bool ReadRegularFile(const std::string& path, std::string& data, FileFailure& failure,
                     std::size_t maxBytes = SIZE_MAX);

// Replaces the file at `path` with `size` bytes of `data`. The bytes go to a
// new file with a name of its own beside it (created so that it can never be
// a link or an existing file), reach the disk, and only then take the file's
// place; a failure at any step leaves the old file as it was. The replaced
// file's permissions (and, where the process may set it, its owner) are
// kept. A link at `path` is replaced, never written through. When the folder
// does not let a new file be made but the file itself may be written, it is
// rewritten in place instead, which is not atomic. Anything but a regular
// file at `path` is refused with NotRegular. Returns false with the reason in
// `failure`.
bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, FileFailure& failure);

// The line end text files get on this system: "\n", or "\r\n" on Windows.
const char* NativeLineEnd();

}  // namespace tavrelo::platform
