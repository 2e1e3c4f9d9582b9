// What each system's file backend gives the portable half of the file
// service (platform/FileSystem.cpp); not for use outside platform/.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/FileSystem.h"

namespace tavrelo::platform::backend {

// One try at an exclusive lock, as each system takes one.
enum class LockTry { Locked, Held, Failed };

// Tries `attempt` until it locks, for at most kFileLockWaitMs while another
// holder has the lock; then fails with Busy, naming `target`. An attempt
// that fails otherwise has put its reason in `failure`.
bool LockWithin(const std::function<LockTry(FileFailure&)>& attempt, const std::string& target, FileFailure& failure);

// The file a write to `path` replaces: the file itself, or where the links
// at `path` lead, each of them this user's or the system's. Refuses
// anything but a regular file at the end (a missing one is fine).
bool ResolveWriteTarget(const std::string& path, std::string& target, FileFailure& failure);

// Replaces `target` (no link; see ResolveWriteTarget) as
// ReplaceFileAtomically promises.
bool ReplaceTarget(const std::string& target, const void* data, std::size_t size, FileFailure& failure);

// Appends `line` to `target` (no link; see ResolveWriteTarget) as
// AppendLine promises, under a lock on the file itself.
bool AppendToTarget(const std::string& target, const std::string& line, bool sync, FileFailure& failure);

// The exclusive lock every writer of one file takes, held while this lives:
// on a hidden lock file beside it, or on the file itself where the folder
// refuses a new file.
class WriteLock {
public:
    WriteLock() = default;
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    // Takes the lock of `target`, waiting at most kFileLockWaitMs for
    // another writer. Returns false with the reason (Busy once the time is
    // up). Where no lock can be had at all (nothing may be written there),
    // returns true without one and the write reports the failure.
    bool Acquire(const std::string& target, FileFailure& failure);

private:
    long long handle_ = -1;  // a descriptor, or a HANDLE's value
};

}  // namespace tavrelo::platform::backend
