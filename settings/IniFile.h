// TIniFile: the program's INI file, read and written the way the Windows
// profile functions do it, and shared by every front end and the
// command-line tool.
//
// Reading: section and key names are matched without regard to case;
// a value is the text after the first "=" up to the line end, blanks around
// it trimmed and one pair of surrounding quotes (" or ') removed, with no
// escapes, lists or trailing comments (a ";" after a value is part of it),
// and ending at a NUL byte if it holds one. Lines whose first non-blank is
// ";" are comments. Of two sections or two keys of one name, the first
// counts. A file that is missing, unreadable, larger than kMaxIniBytes or
// not text gives the defaults. A file with a UTF-16 byte-order mark (as
// Notepad saves "Unicode") is read as the text it holds.
//
// Writing: only the line of the key written changes; every other byte,
// comments, blank lines, unknown keys, their order, the line ends and the
// file's encoding among them, stays as it was. A new key goes at the end of
// its section, a new section at the end of the file. The file is replaced
// atomically, under a lock that two programs writing it at once both take.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace tavrelo {

// The largest INI file the program reads: far beyond any a person writes.
// A larger one is neither read (what lies past a cut could change what the
// rest means) nor rewritten.
inline constexpr std::size_t kMaxIniBytes = std::size_t{16} << 20;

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

// The text of an INI file, read once, with where its sections and keys
// begin, so that a look-up reads only the lines it needs.
class IniText {
public:
    // Indexes `text` in one pass.
    explicit IniText(std::string text);

    const std::string& Text() const { return text_; }

    // Looks `key` up in `section`. Returns false when there is no such key;
    // otherwise true, with its value.
    bool Lookup(const std::string& section, const std::string& key, std::string& value) const;

    // The keys of `section` with their values, in the file's order, the
    // first of each name only.
    std::vector<std::pair<std::string, std::string>> Section(const std::string& section) const;

    // The text with `key` of `section` set to `value`; `lineEnd` is used
    // where the text has none to follow. Throws IniValueError as
    // TIniFile::WriteString does.
    std::string WithValue(const std::string& section, const std::string& key, const std::string& value,
                          const char* lineEnd) const;

private:
    // The first section named `section`: the index of its header in
    // sections_, or -1.
    std::ptrdiff_t FindSection(const std::string& section) const;
    // Whether the name of the header (or key) line at `pos` may begin with
    // `first`, told from that letter alone.
    bool FirstLetterMay(std::size_t pos, bool header, char first) const;
    // The key lines of section `s`, as a range of keys_.
    std::pair<std::size_t, std::size_t> KeysOf(std::size_t s) const;

    std::string text_;
    std::size_t body_ = 0;                // where the lines begin, past a byte-order mark
    std::vector<std::uint32_t> sections_;  // where each section header line begins
    std::vector<std::uint32_t> keys_;      // where each key line inside a section begins
};

// How an INI file's bytes hold its text.
enum class IniEncoding { Utf8, Utf16LE, Utf16BE };

// An INI file's bytes as text: UTF-8 as it stands, or UTF-16 (told by its
// byte-order mark) as UTF-8, with what it takes to write it back the same.
struct IniBytes {
    IniEncoding encoding = IniEncoding::Utf8;
    std::string text;   // UTF-8, without a UTF-16 byte-order mark
    std::string tail;   // a last odd byte of a UTF-16 file, kept as it is
};
IniBytes DecodeIniBytes(std::string bytes);

// The bytes of `text` in the encoding of `how`, byte-order mark and all.
std::string EncodeIniBytes(const IniBytes& how, const std::string& text);

class TIniFile {
public:
    // The file at `fileName`; nothing is read until a value is asked for.
    explicit TIniFile(std::string fileName);
    ~TIniFile();

    const std::string& FileName() const { return fileName_; }

    // The value of `key` in `section`, or `defaultValue` when there is none.
    // Reads the file as it is now (again only when it has changed since it
    // was last read). Never fails.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;

    // The value as an integer as the run-time library reads one (decimal,
    // or hexadecimal written $1F or 0x1F, within 32 bits), or `defaultValue`
    // when there is no such key or its value is no such integer.
    std::int32_t ReadInteger(const std::string& section, const std::string& key, std::int32_t defaultValue) const;

    // The keys of `section` with their values, in the file's order, the
    // first of each name only.
    std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) const;

    // Sets `key` in `section` to `value`, creating the key, the section and
    // the file as needed, in the file as it is at that moment (under the
    // write lock, so that another program's change made meanwhile is kept).
    // A value with blanks at its ends, or one that is quoted itself, is
    // written in quotes so that it reads back as written. Throws
    // IniWriteError when the file cannot be read in full or written (then it
    // is left as it was), or when another program held its lock for too
    // long, and IniValueError for a line break in any of the three, or a
    // section or key name that could not be read back.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

    // Why the file could not be read the last time it was, for a message;
    // empty when it was read or does not exist.
    const std::string& ReadProblem() const;

private:
    struct Snapshot;
    const Snapshot& Current() const;

    std::string fileName_;
    mutable std::shared_ptr<const Snapshot> snapshot_;
};

// What a user should be told of an INI file that could not be read, and
// what the program does about it; empty when there is nothing to tell.
std::string IniProblemNote(const TIniFile& ini);

// The INI file's text with `key` of `section` set to `value`, by the rules
// above; `lineEnd` is used where the text has none to follow. Throws
// IniValueError as WriteString does.
std::string IniWithValue(const std::string& text, const std::string& section, const std::string& key,
                         const std::string& value, const char* lineEnd);

// Looks `key` up in `section` of the INI text by the rules above. Returns
// false when there is no such key; otherwise true, with its value.
bool IniLookup(const std::string& text, const std::string& section, const std::string& key, std::string& value);

}  // namespace tavrelo
