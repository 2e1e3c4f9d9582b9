#include "settings/Locations.h"

#include <filesystem>

#include "platform/Process.h"

#ifndef TAVRELO_INSTALL_BINDIR
#define TAVRELO_INSTALL_BINDIR ""
#endif

namespace tavrelo {

namespace fs = std::filesystem;

namespace {

bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    const fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

bool MarkedBeside(const std::string& executablePath) {
    std::error_code ec;
    return fs::exists(fs::path(executablePath).parent_path() / kInstalledMarker, ec);
}

}  // namespace

std::string SettingsFolderFor(const std::string& executablePath, const std::string& installFolder, bool marked,
                              const std::string& userFolder) {
    const fs::path folder = fs::path(executablePath).parent_path();
    const bool installed = marked || (!installFolder.empty() && SameFolder(folder, installFolder));
    if (installed && !userFolder.empty()) return userFolder;
    return folder.string();
}

bool InstalledCopy() {
    const std::string exe = platform::ExecutablePath();
    const std::string install = TAVRELO_INSTALL_BINDIR;
    return MarkedBeside(exe) || (!install.empty() && SameFolder(fs::path(exe).parent_path(), install));
}

std::string SettingsFolder() {
    const std::string exe = platform::ExecutablePath();
    return SettingsFolderFor(exe, TAVRELO_INSTALL_BINDIR, MarkedBeside(exe), platform::UserSettingsFolder("Tavrelo"));
}

void EnsureSettingsFolder() {
    if (!InstalledCopy()) return;
    std::error_code ec;
    const fs::path folder = SettingsFolder();
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        // The user's settings are the user's own.
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
}

std::string IniPathFor(const std::string& folder, const std::string& executablePath) {
    fs::path name = fs::path(executablePath).filename();
    if (name.empty()) name = "tavrelo";
    name.replace_extension(".ini");
    return (fs::path(folder) / name).string();
}

std::string SharedIniPath() { return (fs::path(SettingsFolder()) / "tavrelo.ini").string(); }

}  // namespace tavrelo
