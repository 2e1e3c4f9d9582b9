// Where the program keeps its settings: the INI file and QZSetup.top.
//
// A copy that runs from anywhere but the install location keeps them beside
// itself, so that a portable copy on a stick carries its settings with it.
// An installed program, one that runs from the package's install folder
// (known when it is built) or beside a file named "tavrelo.installed" (which
// an installer puts there), keeps them in the user's own folder instead:
// $XDG_CONFIG_HOME/tavrelo/ (default ~/.config/tavrelo/) on Linux,
// %APPDATA%\Tavrelo\ on Windows; also when it runs as root. Whether the
// program's folder may be written to does not decide it. The window and the
// command-line tool decide the same way.
#pragma once

#include <string>

namespace tavrelo {

inline constexpr const char* kInstalledMarker = "tavrelo.installed";

// The rule itself, for any program: the folder for the settings of the
// program at `executablePath`, given the install folder (empty: none is
// known), whether the marker file stands beside it, and the user's own
// folder. An installed program whose user folder cannot be told keeps them
// beside itself after all.
std::string SettingsFolderFor(const std::string& executablePath, const std::string& installFolder, bool marked,
                              const std::string& userFolder);

// The folder for this program's settings, by the rule above.
std::string SettingsFolder();

// Whether this program counts as installed.
bool InstalledCopy();

// Makes the settings folder when it is the user's own and does not exist
// yet, so that the first write finds it. Never fails: a write reports it.
void EnsureSettingsFolder();

// The INI file of the program at `executablePath`, in `folder`: its name
// with the extension replaced by ".ini" (tavrelo.ini for tavrelo or
// tavrelo.exe).
std::string IniPathFor(const std::string& folder, const std::string& executablePath);

// The window's INI file, which the command-line tool reads too:
// tavrelo.ini in the settings folder.
std::string SharedIniPath();

}  // namespace tavrelo
