// The portable half of the file service: what is built on the backends'
// own calls.
#include "platform/FileSystem.h"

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

}  // namespace tavrelo::platform
