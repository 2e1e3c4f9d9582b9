#include "settings/SettingsFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Unicode.h"
#include "settings/Locations.h"

namespace tavrelo {

using platform::FileErrorCode;
using platform::FileFailure;

namespace {

std::string& Folder() {
    static std::string folder;
    return folder;
}

void CheckSlot(int slot) {
    // Slots past the 80 bytes would read or write outside the file's buffer.
    if (slot < 0 || slot >= kSettingSlots) throw SettingsFileError("Range check error");
}

// The run-time library's wording for a file that cannot be used. A folder,
// a FIFO or a device where the file should be is refused as Windows refuses
// to open a folder as a file.
[[noreturn]] void Raise(const FileFailure& f, bool writing) {
    switch (f.code) {
        case FileErrorCode::NotFound: throw SettingsFileError(writing ? "Path not found" : "File not found");
        case FileErrorCode::AccessDenied:
        case FileErrorCode::NotRegular: throw SettingsFileError("Access denied");
        default: throw SettingsFileError("I/O error: " + f.text);
    }
}

// Reads the start of the file into `bytes`. Returns false when the file does
// not exist; raises when it cannot be read.
bool ReadStart(const std::string& path, std::string& bytes, bool writing) {
    FileFailure failure;
    if (platform::ReadRegularFile(path, bytes, failure, kSettingsFileSize)) return true;
    if (failure.code == FileErrorCode::NotFound) return false;
    Raise(failure, writing);
}

}  // namespace

std::string SettingsFilePath() {
    const std::string folder = Folder().empty() ? SettingsFolder() : Folder();
    return platform::Utf8FromPath(platform::PathFromUtf8(folder) / "QZSetup.top");
}

void SetSettingsFolder(const std::string& folder) { Folder() = folder; }

bool ReadSetting(int slot, float& value) {
    CheckSlot(slot);
    value = 0;
    std::string bytes;
    if (!ReadStart(SettingsFilePath(), bytes, false)) return false;
    const auto at = static_cast<std::size_t>(4 * slot);
    if (bytes.size() < at + 4) throw SettingsFileError("Read beyond end of file");
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    value = std::bit_cast<float>(bits);
    return true;
}

void WriteSetting(int slot, float value) {
    CheckSlot(slot);
    const std::string path = SettingsFilePath();
    FileFailure failure;
    bool tooShort = false;
    const bool ok = platform::UpdateFileLocked(
        path, kSettingsFileSize,
        [&](const std::string* current, std::string& updated, FileFailure& why) {
            std::array<unsigned char, kSettingsFileSize> buffer{};
            if (current) {
                // A short file is never repaired: its slots are not known.
                if (current->size() < buffer.size()) {
                    tooShort = true;
                    why = {FileErrorCode::Io, 0, "Read beyond end of file"};
                    return false;
                }
                std::copy_n(current->begin(), buffer.size(), buffer.begin());
            }
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
            for (int i = 0; i < 4; ++i)
                buffer[static_cast<std::size_t>(4 * slot + i)] = static_cast<unsigned char>(bits >> (8 * i));
            updated.assign(buffer.begin(), buffer.end());
            return true;
        },
        failure);
    if (ok) return;
    if (tooShort) throw SettingsFileError("Read beyond end of file");
    Raise(failure, true);
}

}  // namespace tavrelo
