/*
 * Reads and writes float settings, each stored as four little-endian bytes at offset 4 × slot in
 * QZSetup.top. The file lives in the folder set by SetSettingsFolder, or beside the executable
 * when none is set. A read of a missing file returns false with the value 0. A write reads the
 * whole file, patches the slot's four bytes and replaces the file atomically, starting from all
 * zeros when the file does not exist. Every failure throws SettingsFileError with a message.
 */
#include "dialogs/SettingsFile.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace tavrelo {

namespace fs = std::filesystem;

namespace {

// Function-local static, empty until SetSettingsFolder sets it; an empty folder means the
// executable's folder.
std::string& Folder() {
    static std::string folder;
    return folder;
}

void CheckSlot(int slot) {
    // Slots past the 80 bytes would read or write outside the file's buffer.
    if (slot < 0 || slot >= kSettingSlots) throw SettingsFileError("Range check error");
}

// Turns an errno value into the message text thrown by the read and write functions.
std::string OpenFailure(int e) {
    switch (e) {
        case ENOENT: return "File not found";
        case EACCES:
        case EPERM:
        case EROFS: return "Access denied";
        default: return std::string("I/O error: ") + std::strerror(e);
    }
}

// A read-only file, as root sees it too: no write permission for anyone.
bool IsReadOnly(const fs::path& p) {
    std::error_code ec;
    const auto perms = fs::status(p, ec).permissions();
    // A status error counts as writable, so the open or the read decides the outcome.
    if (ec) return false;
    return (perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) == fs::perms::none;
}

}  // namespace

std::string SettingsFilePath() {
    fs::path folder = Folder();
    // Example: for the executable /opt/app/bin/tool and no folder set, the path is
    // /opt/app/bin/QZSetup.top.
    if (folder.empty()) folder = fs::path(platform::ExecutablePath()).parent_path();
    return (folder / "QZSetup.top").string();
}

void SetSettingsFolder(const std::string& folder) { Folder() = folder; }

bool ReadSetting(int slot, float& value) {
    CheckSlot(slot);
    // Zeroed first, so every return and throw leaves the value at 0 unless the read succeeds.
    value = 0;
    const std::string path = SettingsFilePath();
    std::error_code ec;
    // An error from exists is treated like a missing file, and false is returned.
    if (!fs::exists(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SettingsFileError(OpenFailure(errno));
    std::array<unsigned char, 4> b{};
    // Slot 2, for example, starts at byte offset 8.
    in.seekg(4 * slot);
    if (!in.read(reinterpret_cast<char*>(b.data()), 4)) throw SettingsFileError("Read beyond end of file");
    // Assembled low byte first, whatever the host's byte order: bytes 00 00 80 3F give 0x3F800000,
    // which is 1.0f.
    const std::uint32_t bits = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                               std::uint32_t{b[3]} << 24;
    value = std::bit_cast<float>(bits);
    return true;
}

void WriteSetting(int slot, float value) {
    CheckSlot(slot);
    const std::string path = SettingsFilePath();
    // Zero-filled, so a new file gets zeros in every slot but the one written.
    std::array<unsigned char, kSettingsFileSize> buffer{};
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        // An open that succeeded on a read-only file reports EACCES ("Access denied"); a failed
        // open reports its own errno.
        if (!f || IsReadOnly(path)) throw SettingsFileError(OpenFailure(f ? EACCES : errno));
        // A file shorter than kSettingsFileSize is refused, and nothing is written.
        if (!f.read(reinterpret_cast<char*>(buffer.data()), kSettingsFileSize))
            throw SettingsFileError("Read beyond end of file");
    }
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // Stored low byte first at offset 4 × slot, the order ReadSetting expects.
    for (int i = 0; i < 4; ++i) buffer[static_cast<std::size_t>(4 * slot + i)] = static_cast<unsigned char>(bits >> (8 * i));
    std::string error;
    // The whole buffer replaces the file, with the failure text coming from the platform call.
    if (!platform::ReplaceFileAtomically(path, buffer.data(), buffer.size(), error)) throw SettingsFileError(error);
}

}  // namespace tavrelo
