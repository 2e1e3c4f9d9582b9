// A text file the user asks the program to write (the frame monitor's
// lines): replaced atomically, with this system's line ends, as safely as
// every file the program keeps.
#pragma once

#include <string>
#include <vector>

namespace tavrelo {

// Writes `lines`, each ended by this system's line end, to the file at
// `path`. Returns false with the reason in `why`: "Unable to write to
// <path>: ...".
bool SaveTextLines(const std::string& path, const std::vector<std::string>& lines, std::string& why);

}  // namespace tavrelo
