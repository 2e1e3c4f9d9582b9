// The portable half of the file service: what is built on the backends'
// own calls.
#include "platform/FileSystem.h"

#include "platform/FileSystemBackend.h"

#include <chrono>
#include <thread>

namespace tavrelo::platform {

std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20, kKiB = std::size_t{1} << 10;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

bool ReadWholeFile(const std::string& path, std::string& data, FileFailure& failure, std::size_t limit,
                   FileVersion* version) {
    // One byte past the limit tells a file that holds more from one that fits.
    if (!ReadRegularFile(path, data, failure, limit == SIZE_MAX ? limit : limit + 1, version)) return false;
    if (data.size() <= limit) return true;
    data.clear();
    data.shrink_to_fit();
    failure = {FileErrorCode::TooLarge, 0, path + " is larger than " + SizeText(limit)};
    return false;
}

namespace backend {

bool LockWithin(const std::function<LockTry(FileFailure&)>& attempt, const std::string& target, FileFailure& failure) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFileLockWaitMs);
    for (;;) {
        switch (attempt(failure)) {
            case LockTry::Locked: return true;
            case LockTry::Failed: return false;
            case LockTry::Held: break;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            failure = {FileErrorCode::Busy, 0,
                       "cannot write " + target + ": another program kept it locked for " +
                           std::to_string(kFileLockWaitMs / 1000) + " s"};
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace backend

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, FileFailure& failure) {
    failure = {};
    std::string target;
    if (!backend::ResolveWriteTarget(path, target, failure)) return false;
    return backend::ReplaceTarget(target, data, size, failure);
}

bool UpdateFileLocked(const std::string& path, std::size_t maxBytes, const FileChange& change, FileFailure& failure) {
    failure = {};
    // The lock belongs to the file the links lead to, so that writers
    // through two names of one file exclude each other; and nothing is made
    // beside a device or a FIFO, not even a lock file.
    std::string target;
    if (!backend::ResolveWriteTarget(path, target, failure)) return false;
    backend::WriteLock lock;
    if (!lock.Acquire(target, failure)) return false;
    // Read again under the lock: what another writer put there is kept.
    std::string current;
    const bool exists = ReadRegularFile(target, current, failure, maxBytes);
    if (!exists && failure.code != FileErrorCode::NotFound) return false;
    failure = {};
    std::string updated;
    if (!change(exists ? &current : nullptr, updated, failure)) return false;
    return backend::ReplaceTarget(target, updated.data(), updated.size(), failure);
}

bool AppendLine(const std::string& path, const std::string& line, bool sync, FileFailure& failure) {
    failure = {};
    std::string target;
    if (!backend::ResolveWriteTarget(path, target, failure)) return false;
    return backend::AppendToTarget(target, line, sync, failure);
}

}  // namespace tavrelo::platform
