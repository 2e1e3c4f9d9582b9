#include <windows.h>

#include "platform/Process.h"

namespace tavrelo::platform {

std::string ExecutablePath() {
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return n == 0 || n == sizeof buf ? std::string() : std::string(buf, n);
}

std::vector<std::string> ListSerialDevices() {
    std::vector<std::string> out;
    char target[1024];
    for (int i = 1; i <= 256; ++i) {
        const std::string name = "COM" + std::to_string(i);
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) out.push_back(name);
    }
    return out;
}

}  // namespace tavrelo::platform
