// Where the program keeps its INI file.
#pragma once

#include <string>

namespace tavrelo {

// The INI file of the program at `executablePath`: its folder and name,
// with the extension replaced by ".ini" (tavrelo.ini beside tavrelo or
// tavrelo.exe).
std::string IniPathBeside(const std::string& executablePath);

// The window's INI file, which the command-line tool reads too:
// tavrelo.ini beside the running program ("tavrelo.ini" in the current
// folder when the system cannot say where the program is).
std::string SharedIniPath();

}  // namespace tavrelo
