#include <windows.h>

#include "platform/Process.h"

namespace tavrelo::platform {

std::string ExecutablePath() {
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return n == 0 || n == sizeof buf ? std::string() : std::string(buf, n);
}

std::string SystemErrorText(int native) {
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(native), 0, buf, sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    if (n == 0) return "Windows error " + std::to_string(native);
    return std::string(buf, n);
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
