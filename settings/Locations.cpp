/*
 * Decides where the settings live: beside the executable, unless the copy counts as installed, in
 * which case they go in the user's folder. A copy counts as installed when the marker file stands
 * beside it or its folder resolves to the build-time install folder. SettingsFolderFor holds the
 * rule with every input passed in, so it can be tried on any path. SettingsFolder and
 * InstalledCopy feed it this process's path, TAVRELO_INSTALL_BINDIR and the marker check, and the
 * INI paths are named inside whatever folder it picks.
 */
#include "settings/Locations.h"

#include <filesystem>

#include "platform/Process.h"
#include "platform/Unicode.h"

#ifndef TAVRELO_INSTALL_BINDIR
// An empty install folder means none is known, so both SettingsFolderFor and InstalledCopy then go
// by the marker file alone.
#define TAVRELO_INSTALL_BINDIR ""
#endif

namespace tavrelo {

namespace fs = std::filesystem;
using platform::PathFromUtf8;
using platform::Utf8FromPath;

namespace {

bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    // Both paths are resolved with weakly_canonical so that links and ".." parts do not hide a
    // match; if either cannot be resolved, the folders count as different and this test does not
    // make the copy installed.
    const fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

bool MarkedBeside(const std::string& executablePath) {
    std::error_code ec;
    return fs::exists(PathFromUtf8(executablePath).parent_path() / kInstalledMarker, ec);
}

}  // namespace

std::string SettingsFolderFor(const std::string& executablePath, const std::string& installFolder, bool marked,
                              const std::string& userFolder) {
    const fs::path folder = PathFromUtf8(executablePath).parent_path();
    const bool installed = marked || (!installFolder.empty() && SameFolder(folder, PathFromUtf8(installFolder)));
    if (installed && !userFolder.empty()) return userFolder;
    return Utf8FromPath(folder);
}

bool InstalledCopy() {
    const std::string exe = platform::ExecutablePath();
    const std::string install = TAVRELO_INSTALL_BINDIR;
    return MarkedBeside(exe) || (!install.empty() && SameFolder(PathFromUtf8(exe).parent_path(), PathFromUtf8(install)));
}

std::string SettingsFolder() {
    const std::string exe = platform::ExecutablePath();
    return SettingsFolderFor(exe, TAVRELO_INSTALL_BINDIR, MarkedBeside(exe), platform::UserSettingsFolder("Tavrelo"));
}

void EnsureSettingsFolder() {
    if (!InstalledCopy()) return;
    std::error_code ec;
    const fs::path folder = PathFromUtf8(SettingsFolder());
    // Permissions are set only on a folder made here, so one the user already has keeps its own;
    // errors are dropped and show up when a write fails.
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        // The user's settings are the user's own.
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
}

std::string IniPathFor(const std::string& folder, const std::string& executablePath) {
    fs::path name = PathFromUtf8(executablePath).filename();
    // A path with no file name part, such as one ending in a separator, gives tavrelo.ini.
    if (name.empty()) name = "tavrelo";
    name.replace_extension(".ini");
    return Utf8FromPath(PathFromUtf8(folder) / name);
}

std::string SharedIniPath() { return Utf8FromPath(PathFromUtf8(SettingsFolder()) / "tavrelo.ini"); }

}  // namespace tavrelo
