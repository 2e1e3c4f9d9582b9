// The "Devices" section of the program's INI file, read without Qt for the
// command-line tool: keys COM1..COM4 name the device each port stands for.
#pragma once

#include <map>
#include <string>

namespace tavrelo::cli {

// The COMn = path entries of the [Devices] section of the INI file at
// `path`. A missing or unreadable file gives none; for one that exists but
// cannot be read (a folder, a FIFO or a device in its place, no permission)
// `*problem` gets the reason. Never blocks.
std::map<std::string, std::string> ReadDeviceSection(const std::string& path, std::string* problem = nullptr);

// The INI file the programs share: tavrelo.ini beside the executable.
std::string DefaultIniPath();

}  // namespace tavrelo::cli
