// File operations whose safe form differs by operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tavrelo::platform {

// Why a file operation failed.
enum class FileErrorCode {
    None = 0,
    NotFound,      // the file or its folder does not exist
    AccessDenied,  // no permission, a read-only file system, a link this user may not follow
    NotRegular,    // a folder, a FIFO, a device or a socket stands there
    TooLarge,      // the file holds more than the caller takes
    Busy,          // another writer held the file's lock for too long
    Io,            // any other failure (a full disk, a file too large)
};

struct FileFailure {
    FileErrorCode code = FileErrorCode::None;
    int native = 0;    // errno, or the Win32 error code
    std::string text;  // what failed and why, for example "cannot create /x/.tavrelo-Ab12Cd: Permission denied"

    bool failed() const { return code != FileErrorCode::None; }
};

// What tells one version of a file from the next without reading it: its
// identity on the disk, its size and the time it was last written. A file
// replaced by another (as ReplaceFileAtomically does) is a new identity.
struct FileVersion {
    std::uint64_t volume = 0, id = 0, size = 0, written = 0;
    bool operator==(const FileVersion&) const = default;
};

// The version of the file at `path` now. Returns false when it cannot be
// told (no such file, no permission).
bool GetFileVersion(const std::string& path, FileVersion& version);

// Reads at most `maxBytes` from the start of the file at `path` into `data`.
// Anything but a regular file is refused with NotRegular, and never blocks:
// the file is opened without waiting for a writer and its type checked
// before a byte is read. `version`, when given, gets the version of the file
// that was read. Returns false with the reason in `failure`.
bool ReadRegularFile(const std::string& path, std::string& data, FileFailure& failure,
                     std::size_t maxBytes = SIZE_MAX, FileVersion* version = nullptr);

// Reads the whole file, as ReadRegularFile does, when it holds at most
// `limit` bytes. A larger one is refused with TooLarge ("<path> is larger
// than 1 MiB"), and nothing of it is kept: a file cut at a limit would be
// taken for another.
bool ReadWholeFile(const std::string& path, std::string& data, FileFailure& failure, std::size_t limit,
                   FileVersion* version = nullptr);

// A size for a person: "1 MiB", "16 MiB", "80 bytes".
std::string SizeText(std::size_t bytes);

// Replaces the file at `path` with `size` bytes of `data`. The bytes go to a
// new file with a short name of its own in the same folder (created so that
// it can never be a link or an existing file), reach the disk, and only
// then take the file's place; a failure at any step leaves the old file as
// it was. The replaced file's permissions (and, where the process may set
// it, its owner) are kept.
//
// A link at `path` is written through, as editors do: the file it leads to
// is replaced in its own folder and the link stays. A link owned by another
// user (other than the system's) is never followed, so that one planted in
// a shared folder cannot redirect a write; anything but a regular file at
// the end of the links is refused with NotRegular. When the folder does not
// let a new file be made but the file itself may be written, it is
// rewritten in place instead, which is not atomic: the room for the new
// contents is reserved first, so that a full disk fails before a byte
// changes. Returns false with the reason in `failure`.
bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, FileFailure& failure);

// How long UpdateFileLocked waits for another writer's lock.
inline constexpr int kFileLockWaitMs = 2000;

// Makes the new contents of a file from what it holds now: `current` is
// null for a missing file. Returns false, with the reason in `failure`,
// to leave the file as it is.
using FileChange = std::function<bool(const std::string* current, std::string& updated, FileFailure& failure)>;

// A read-modify-replace that no other writer through this function can
// interleave with: it takes an exclusive lock (on a hidden lock file beside
// the file, or on the file itself where its folder refuses a new file),
// waiting at most kFileLockWaitMs, reads the file as it is under the lock
// (at most `maxBytes` of it, as ReadRegularFile does), lets `change` make
// the new contents, and replaces the file with them by ReplaceFileAtomically.
// Two processes that each change one setting of one file at once thus keep
// both. Returns false with the reason in `failure`: Busy when the lock was
// not had in time, or why the file could not be read or written. An
// exception from `change` passes through, with the lock released.
bool UpdateFileLocked(const std::string& path, std::size_t maxBytes, const FileChange& change, FileFailure& failure);

// Appends `line` (which ends with its own line end) to the file at
// `path`, making the file when it is missing: the line goes in whole with
// one write, under an exclusive lock on the file that every appender
// through this function takes (waiting at most kFileLockWaitMs), so that
// lines of two processes never interleave inside one another; a write that
// goes in only in part (a full disk) is cut off again. With `sync` the line
// reaches the disk before this returns. Links are followed as
// ReplaceFileAtomically follows them, and anything but a regular file is
// refused. Returns false with the reason in `failure`.
bool AppendLine(const std::string& path, const std::string& line, bool sync, FileFailure& failure);

// The line end text files get on this system: "\n", or "\r\n" on Windows.
const char* NativeLineEnd();

}  // namespace tavrelo::platform
