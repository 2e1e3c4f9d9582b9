// The settings file "QZSetup.top" in the settings folder: exactly 80 bytes,
// twenty slots of one little-endian single-precision value each, slot i at
// byte 4 x i. No header, no checksum.
#pragma once

#include <stdexcept>
#include <string>

namespace tavrelo {

inline constexpr int kSettingSlots = 20;
inline constexpr int kSettingsFileSize = 4 * kSettingSlots;

// A settings file that cannot be read or written: too short, read-only,
// missing its folder. The message is the run-time library's.
class SettingsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's path: in the settings folder (beside the program, or the
// user's own for an installed one; see settings/Locations.h), unless a
// folder was set.
std::string SettingsFilePath();

// Uses `folder` instead of the executable's (empty: the executable's again).
void SetSettingsFolder(const std::string& folder);

// Reads slot 0..19. Returns false with value 0 when the file does not exist;
// otherwise true with the value stored, whatever it is. The file is opened
// for reading only, and never waited on. Throws SettingsFileError when the
// file is too short for the slot or cannot be read ("Access denied" also for
// a folder, a FIFO or a device in its place), and for a slot outside 0..19.
bool ReadSetting(int slot, float& value);

// Stores value in slot 0..19, keeping the bytes of every other slot. A
// missing file is created with zeros elsewhere; a longer one is cut to 80
// bytes. The file is replaced atomically, so a failure leaves it as it was,
// and keeps its permissions; in a folder that refuses new files it is
// rewritten in place. Throws SettingsFileError when the file is read-only,
// too short to keep its slots, not a regular file, or cannot be replaced,
// and for a slot outside 0..19.
void WriteSetting(int slot, float value);

}  // namespace tavrelo
