// TIniFile: the program's INI file, read and written the way the Windows
// profile functions do it, and shared by every front end and the
// command-line tool.
//
// Reading: section and key names are matched without regard to case;
// a value is the text after the first "=" up to the line end, blanks around
// it trimmed and one pair of surrounding quotes (" or ') removed, with no
// escapes, lists or trailing comments (a ";" after a value is part of it).
// Lines whose first non-blank is ";" are comments. Of two sections or two
// keys of one name, the first counts. A file that is missing, unreadable or
// not text gives the defaults.
//
// Writing: only the line of the key written changes; every other byte,
// comments, blank lines, unknown keys, their order and the line ends among
// them, stays as it was. A new key goes at the end of its section, a new
// section at the end of the file. The file is replaced atomically.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrelo {

// An INI file that could not be written: "Unable to write to <path>".
class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const std::string& path) : std::runtime_error("Unable to write to " + path) {}
};

// A section, key or value that an INI line cannot hold: a line break, or a
// name that would read as something else.
class IniValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    // The file at `fileName`; nothing is read until a value is asked for.
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }

    // The value of `key` in `section`, or `defaultValue` when there is none.
    // Reads the file as it is now. Never fails.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;

    // The value as an integer as the run-time library reads one (decimal,
    // or hexadecimal written $1F or 0x1F, within 32 bits), or `defaultValue`
    // when there is no such key or its value is no such integer.
    std::int32_t ReadInteger(const std::string& section, const std::string& key, std::int32_t defaultValue) const;

    // The keys of `section` with their values, in the file's order, the
    // first of each name only.
    std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) const;

    // Sets `key` in `section` to `value`, creating the key, the section and
    // the file as needed. A value with blanks at its ends, or one that is
    // quoted itself, is written in quotes so that it reads back as written.
    // Throws IniWriteError when the file cannot be read in full or written
    // (then it is left as it was), and IniValueError for a line break in any
    // of the three, or a section or key name that could not be read back.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

    // Why the file could not be read the last time it was, for a message;
    // empty when it was read or does not exist.
    const std::string& ReadProblem() const { return readProblem_; }

private:
    bool Load(std::string& text) const;

    std::string fileName_;
    mutable std::string readProblem_;
};

// The INI file's text with `key` of `section` set to `value`, by the rules
// above; `lineEnd` is used where the text has none to follow. Throws
// IniValueError as WriteString does.
std::string IniWithValue(const std::string& text, const std::string& section, const std::string& key,
                         const std::string& value, const char* lineEnd);

// Looks `key` up in `section` of the INI text by the rules above. Returns
// false when there is no such key; otherwise true, with its value.
bool IniLookup(const std::string& text, const std::string& section, const std::string& key, std::string& value);

}  // namespace tavrelo
