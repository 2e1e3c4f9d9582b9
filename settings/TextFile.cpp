/*
 * Builds the whole text first, each line followed by the native line end, so an empty list writes
 * an empty file, then replaces the file in one atomic call.
 */
#include "settings/TextFile.h"

#include "platform/FileSystem.h"

namespace tavrelo {

bool SaveTextLines(const std::string& path, const std::vector<std::string>& lines, std::string& why) {
    std::string text;
    for (const auto& line : lines) text += line + platform::NativeLineEnd();
    platform::FileFailure failure;
    if (platform::ReplaceFileAtomically(path, text.data(), text.size(), failure)) return true;
    why = "Unable to write to " + path + ": " + failure.text;
    return false;
}

}  // namespace tavrelo
