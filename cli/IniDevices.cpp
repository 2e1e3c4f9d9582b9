/*
 * Reads the [Devices] section of an INI file, and works out the default INI path beside the
 * executable. The file is read once, up to kMaxIniBytes. It is then walked line by line, and the
 * last section header seen decides whether a line counts. Only COM1..COM4 keys with a non-empty
 * value are kept.
 */
#include "cli/IniDevices.h"

#include <filesystem>
#include <sstream>

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace tavrelo::cli {

namespace {

// Far beyond any INI file a person writes; a larger one is read this far.
constexpr std::size_t kMaxIniBytes = 16u << 20;

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::map<std::string, std::string> ReadDeviceSection(const std::string& path, std::string* problem) {
    std::map<std::string, std::string> out;
    std::string text;
    platform::FileFailure failure;
    // A missing file is not a problem: `*problem` is left as it was and the map comes back empty.
    // Any other failure fills `*problem`, when a pointer is given.
    if (!platform::ReadRegularFile(path, text, failure, kMaxIniBytes)) {
        if (problem && failure.code != platform::FileErrorCode::NotFound) *problem = failure.text;
        return out;
    }
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        // A header such as "[ Devices ]" trims to "Devices". The name must match exactly, so
        // "[devices]" opens a section whose lines are skipped.
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        const auto eq = line.find('=');
        if (section != "Devices" || eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // Quotes are stripped only when they stand at both ends: COM1 = "/dev/ttyUSB0" gives
        // /dev/ttyUSB0, and a lone quote stays part of the value.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Only COM1..COM4 in upper case pass; COM5 and com1 are dropped. A key given twice keeps
        // its later value.
        if (key.size() == 4 && key.compare(0, 3, "COM") == 0 && key[3] >= '1' && key[3] <= '4' && !value.empty())
            out[key] = value;
    }
    return out;
}

std::string DefaultIniPath() {
    const std::filesystem::path exe = platform::ExecutablePath();
    // With no executable path, the bare name resolves against the working directory.
    if (exe.empty()) return "tavrelo.ini";
    return (exe.parent_path() / "tavrelo.ini").string();
}

}  // namespace tavrelo::cli
