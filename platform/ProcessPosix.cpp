/*
 * Gives the running executable's path from /proc/self/exe, the strerror text for an error number,
 * and a sorted list of serial device paths.
 */
#include "platform/Process.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace tavrelo::platform {

std::string ExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string SystemErrorText(int native) { return std::strerror(native); }

// Takes /dev entries starting with ttyS, ttyUSB or ttyACM, plus every entry under
// /dev/serial/by-id. A folder that cannot be read adds nothing, and the sorted result may be
// empty.
std::vector<std::string> ListSerialDevices() {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev", ec)) {
        const std::string name = e.path().filename().string();
        for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"})
            if (name.rfind(prefix, 0) == 0) out.push_back(e.path().string());
    }
    for (const auto& e : fs::directory_iterator("/dev/serial/by-id", ec)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tavrelo::platform
