#include "settings/Locations.h"

#include <filesystem>

#include "platform/Process.h"

namespace tavrelo {

namespace fs = std::filesystem;

std::string IniPathBeside(const std::string& executablePath) {
    fs::path p(executablePath);
    p.replace_extension(".ini");
    return p.string();
}

std::string SharedIniPath() {
    const fs::path exe = platform::ExecutablePath();
    if (exe.empty()) return "tavrelo.ini";
    return (exe.parent_path() / "tavrelo.ini").string();
}

}  // namespace tavrelo
