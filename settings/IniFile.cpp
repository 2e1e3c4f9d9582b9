#include "settings/IniFile.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/Unicode.h"
#include "settings/Conversions.h"

namespace tavrelo {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// One line of the text, by its offsets: what a look-up needs of it, found
// again from where the line begins.
struct Line {
    enum Kind { Other, Section, Key };
    Kind kind = Other;
    std::size_t begin = 0;        // first byte of the line
    std::size_t end = 0;          // one past its last byte, line end not counted
    std::size_t next = 0;         // where the next line begins
    bool blank = false;           // nothing but blanks
    std::size_t nameBegin = 0;    // the section's or the key's name
    std::size_t nameEnd = 0;
    std::size_t valueBegin = 0;   // the key's value, blanks trimmed; also just past the "=" and the blanks after it
    std::size_t valueEnd = 0;

    std::string_view Name(const std::string& text) const {
        return std::string_view(text).substr(nameBegin, nameEnd - nameBegin);
    }
};

// Reads the line that begins at `pos`. Every search stays inside the line,
// so that reading a whole text this way is one pass over it.
Line ReadLine(const std::string& text, std::size_t pos) {
    Line l;
    l.begin = pos;
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t e = pos;
    while (e < size && data[e] != '\n' && data[e] != '\r') ++e;
    l.end = e;
    l.next = e == size ? e : (data[e] == '\r' && e + 1 < size && data[e + 1] == '\n') ? e + 2 : e + 1;
    std::size_t b = pos;
    while (b < e && IsBlank(data[b])) ++b;
    std::size_t t = e;
    while (t > b && IsBlank(data[t - 1])) --t;
    l.blank = b == e;
    if (l.blank) return l;
    if (data[b] == '[') {
        const void* close = std::memchr(data + b, ']', e - b);
        if (!close) return l;
        std::size_t nb = b + 1, ne = static_cast<std::size_t>(static_cast<const char*>(close) - data);
        while (nb < ne && IsBlank(data[nb])) ++nb;
        while (ne > nb && IsBlank(data[ne - 1])) --ne;
        l.kind = Line::Section;
        l.nameBegin = nb;
        l.nameEnd = ne;
        return l;
    }
    if (data[b] == ';') return l;
    const void* equals = std::memchr(data + b, '=', e - b);
    if (!equals) return l;
    const std::size_t eq = static_cast<std::size_t>(static_cast<const char*>(equals) - data);
    std::size_t ke = eq;
    while (ke > b && IsBlank(data[ke - 1])) --ke;
    if (ke == b) return l;
    l.kind = Line::Key;
    l.nameBegin = b;
    l.nameEnd = ke;
    std::size_t vb = eq + 1;
    while (vb < e && IsBlank(data[vb])) ++vb;
    l.valueBegin = vb;
    l.valueEnd = std::max(vb, t);
    return l;
}

std::string ValueOf(const std::string& text, const Line& l) {
    std::string v = text.substr(l.valueBegin, l.valueEnd - l.valueBegin);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    // The profile functions hand values out as C strings: a NUL ends one.
    if (const auto nul = v.find('\0'); nul != std::string::npos) v.resize(nul);
    return v;
}

void CheckName(const std::string& name, const char* what) {
    const bool bad = name.empty() || name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
                     IsBlank(name.front()) || IsBlank(name.back()) ||
                     (std::string(what) == "key" ? (name.find('=') != std::string::npos || name[0] == ';' || name[0] == '[')
                                                 : name.find(']') != std::string::npos);
    if (bad) throw IniValueError(std::string("An INI file cannot hold the ") + what + " name '" + name + "'");
}

// The value as it must stand in the file to read back exactly.
std::string Written(const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos) throw IniValueError("An INI value cannot hold a line break");
    if (value.find('\0') != std::string::npos) throw IniValueError("An INI value cannot hold a NUL character");
    const bool blankEnds = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    return blankEnds || quoted ? '"' + value + '"' : value;
}

// The line end the text uses, or `fallback` when it has none.
std::string LineEndOf(const std::string& text, const char* fallback) {
    const std::size_t e = text.find_first_of("\r\n");
    if (e == std::string::npos) return fallback;
    if (text[e] == '\r') return e + 1 < text.size() && text[e + 1] == '\n' ? "\r\n" : "\r";
    return "\n";
}

constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

IniText::IniText(std::string text) : text_(std::move(text)) {
    // Offsets are kept in 32 bits; no INI file the program reads comes near.
    if (text_.size() > 0xFFFFFFFFu) throw std::length_error("INI text too large");
    // A byte-order mark from an editor is not part of the first line's text.
    if (text_.compare(0, 3, kUtf8Bom) == 0) body_ = 3;
    // The same rules as ReadLine, in one tight pass: a header or a key is
    // told by its first letter and one search inside its line.
    const char* d = text_.data();
    const std::size_t n = text_.size();
    bool inSection = false;
    for (std::size_t pos = body_; pos < n;) {
        std::size_t b = pos;
        while (b < n && IsBlank(d[b])) ++b;
        std::size_t e = b;
        while (e < n && d[e] != '\n' && d[e] != '\r') ++e;
        if (b < e) {
            if (d[b] == '[') {
                if (std::memchr(d + b, ']', e - b)) {
                    sections_.push_back(static_cast<std::uint32_t>(pos));
                    inSection = true;
                }
            } else if (d[b] != ';' && d[b] != '=' && inSection) {
                // The name before "=" holds at least the first letter, which is no blank.
                const void* eq = std::memchr(d + b + 1, '=', e - b - 1);
                if (eq) keys_.push_back(static_cast<std::uint32_t>(pos));
            }
        }
        pos = e == n ? n : (d[e] == '\r' && e + 1 < n && d[e + 1] == '\n') ? e + 2 : e + 1;
    }
}

std::ptrdiff_t IniText::FindSection(const std::string& section) const {
    if (section.empty()) return -1;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        // Most headers differ at their first letter: only those that do not
        // are read whole.
        if (!FirstLetterMay(sections_[i], true, section[0])) continue;
        if (SameName(ReadLine(text_, sections_[i]).Name(text_), section)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

bool IniText::FirstLetterMay(std::size_t pos, bool header, char first) const {
    const std::size_t size = text_.size();
    while (pos < size && IsBlank(text_[pos])) ++pos;
    if (header) {
        if (pos >= size || text_[pos] != '[') return true;
        ++pos;
        while (pos < size && IsBlank(text_[pos])) ++pos;
    }
    return pos >= size || Lower(text_[pos]) == Lower(first);
}

std::pair<std::size_t, std::size_t> IniText::KeysOf(std::size_t s) const {
    const std::uint32_t from = sections_[s];
    const std::uint32_t to = s + 1 < sections_.size() ? sections_[s + 1] : 0xFFFFFFFFu;
    const auto first = std::upper_bound(keys_.begin(), keys_.end(), from);
    const auto last = std::lower_bound(first, keys_.end(), to);
    return {static_cast<std::size_t>(first - keys_.begin()), static_cast<std::size_t>(last - keys_.begin())};
}

bool IniText::Lookup(const std::string& section, const std::string& key, std::string& value) const {
    const std::ptrdiff_t s = FindSection(section);
    if (s < 0 || key.empty()) return false;
    const auto [first, last] = KeysOf(static_cast<std::size_t>(s));
    for (std::size_t k = first; k < last; ++k) {
        if (!FirstLetterMay(keys_[k], false, key[0])) continue;
        const Line l = ReadLine(text_, keys_[k]);
        if (SameName(l.Name(text_), key)) {
            value = ValueOf(text_, l);
            return true;
        }
    }
    return false;
}

std::vector<std::pair<std::string, std::string>> IniText::Section(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> out;
    const std::ptrdiff_t s = FindSection(section);
    if (s < 0) return out;
    const auto [first, last] = KeysOf(static_cast<std::size_t>(s));
    for (std::size_t k = first; k < last; ++k) {
        const Line l = ReadLine(text_, keys_[k]);
        const std::string_view name = l.Name(text_);
        const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& kv) { return SameName(kv.first, name); });
        if (!seen) out.emplace_back(std::string(name), ValueOf(text_, l));
    }
    return out;
}

std::string IniText::WithValue(const std::string& section, const std::string& key, const std::string& value,
                               const char* lineEnd) const {
    CheckName(section, "section");
    CheckName(key, "key");
    const std::string written = Written(value);
    const std::string eol = LineEndOf(text_, lineEnd);
    const std::ptrdiff_t s = FindSection(section);
    if (s >= 0) {
        const auto [first, last] = KeysOf(static_cast<std::size_t>(s));
        for (std::size_t k = first; k < last; ++k) {
            const Line l = ReadLine(text_, keys_[k]);
            // The key's own text and the blanks around the value stay; the value is new.
            if (SameName(l.Name(text_), key))
                return text_.substr(0, l.valueBegin) + written + text_.substr(l.valueEnd);
        }
        // After the section's last line that is not blank.
        const std::size_t end = static_cast<std::size_t>(s) + 1 < sections_.size() ? sections_[static_cast<std::size_t>(s) + 1]
                                                                                     : text_.size();
        Line after = ReadLine(text_, sections_[static_cast<std::size_t>(s)]);
        for (std::size_t pos = after.next; pos < end;) {
            const Line l = ReadLine(text_, pos);
            if (!l.blank) after = l;
            pos = l.next;
        }
        if (after.next == after.end)  // the file's last line, with no line end: none is added after
            return text_.substr(0, after.end) + eol + key + '=' + written + text_.substr(after.end);
        return text_.substr(0, after.next) + key + '=' + written + eol + text_.substr(after.next);
    }
    std::string out = text_;
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
    // A blank line between sections, unless the last line is blank already.
    if (text_.size() > body_) {
        std::size_t last = text_.size();
        if (text_[last - 1] == '\n' || text_[last - 1] == '\r') {
            --last;
            if (text_[last] == '\n' && last > body_ && text_[last - 1] == '\r') --last;
        }
        std::size_t begin = last;
        while (begin > body_ && text_[begin - 1] != '\n' && text_[begin - 1] != '\r') --begin;
        if (!ReadLine(text_, begin).blank) out += eol;
    }
    out += '[' + section + ']' + eol + key + '=' + written + eol;
    return out;
}

bool IniLookup(const std::string& text, const std::string& section, const std::string& key, std::string& value) {
    return IniText(text).Lookup(section, key, value);
}

std::string IniWithValue(const std::string& text, const std::string& section, const std::string& key,
                         const std::string& value, const char* lineEnd) {
    return IniText(text).WithValue(section, key, value, lineEnd);
}

IniBytes DecodeIniBytes(std::string bytes) {
    IniBytes out;
    const bool le = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    const bool be = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
    if (!le && !be) {
        out.text = std::move(bytes);
        return out;
    }
    out.encoding = le ? IniEncoding::Utf16LE : IniEncoding::Utf16BE;
    const std::size_t units = (bytes.size() - 2) / 2;
    std::u16string wide(units, u'\0');
    for (std::size_t i = 0; i < units; ++i) {
        const auto a = static_cast<unsigned char>(bytes[2 + 2 * i]), b = static_cast<unsigned char>(bytes[3 + 2 * i]);
        wide[i] = static_cast<char16_t>(le ? (a | b << 8) : (a << 8 | b));
    }
    if ((bytes.size() - 2) % 2) out.tail = bytes.substr(bytes.size() - 1);
    out.text = platform::Utf8FromUtf16(wide);
    return out;
}

std::string EncodeIniBytes(const IniBytes& how, const std::string& text) {
    if (how.encoding == IniEncoding::Utf8) return text;
    const bool le = how.encoding == IniEncoding::Utf16LE;
    const std::u16string wide = platform::Utf16FromUtf8(text);
    std::string out = le ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
    out.reserve(2 + 2 * wide.size() + how.tail.size());
    for (char16_t u : wide) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += le ? lo : hi;
        out += le ? hi : lo;
    }
    return out + how.tail;
}

// The file as it was last read, and which version of it that was.
struct TIniFile::Snapshot {
    explicit Snapshot(std::string text) : ini(std::move(text)) {}
    IniText ini;
    bool read = false;  // false: missing or unreadable, read as empty
    platform::FileVersion version{};
    std::string problem;
};

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

TIniFile::~TIniFile() = default;

const TIniFile::Snapshot& TIniFile::Current() const {
    platform::FileVersion now;
    if (snapshot_ && snapshot_->read && platform::GetFileVersion(fileName_, now) && now == snapshot_->version)
        return *snapshot_;
    std::string bytes;
    platform::FileFailure failure;
    platform::FileVersion version;
    const bool read = platform::ReadWholeFile(fileName_, bytes, failure, kMaxIniBytes, &version);
    auto snapshot = std::make_shared<Snapshot>(read ? DecodeIniBytes(std::move(bytes)).text : std::string());
    snapshot->read = read;
    snapshot->version = version;
    if (!read && failure.code != platform::FileErrorCode::NotFound) snapshot->problem = failure.text;
    snapshot_ = std::move(snapshot);
    return *snapshot_;
}

const std::string& TIniFile::ReadProblem() const { return Current().problem; }

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    std::string value;
    return Current().ini.Lookup(section, key, value) ? value : defaultValue;
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, std::int32_t defaultValue) const {
    const auto v = TryStrToInt(ReadString(section, key, std::string()));
    return v ? *v : defaultValue;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSection(const std::string& section) const {
    return Current().ini.Section(section);
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // What cannot be held cannot be written, whatever the file holds.
    CheckName(section, "section");
    CheckName(key, "key");
    Written(value);
    platform::FileFailure failure;
    const bool ok = platform::UpdateFileLocked(
        fileName_, kMaxIniBytes + 1,
        [&](const std::string* current, std::string& updated, platform::FileFailure& why) {
            // What cannot be read in full cannot be kept: then nothing is written.
            if (current && current->size() > kMaxIniBytes) {
                why = {platform::FileErrorCode::TooLarge, 0, fileName_ + " is larger than " + platform::SizeText(kMaxIniBytes)};
                return false;
            }
            const IniBytes decoded = DecodeIniBytes(current ? *current : std::string());
            updated = EncodeIniBytes(decoded, IniWithValue(decoded.text, section, key, value, platform::NativeLineEnd()));
            return true;
        },
        failure);
    snapshot_.reset();
    if (!ok) throw IniWriteError(fileName_);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

std::string IniProblemNote(const TIniFile& ini) {
    const std::string& problem = ini.ReadProblem();
    if (problem.empty()) return {};
    return problem + "; its settings are not used, and it is left as it is";
}

}  // namespace tavrelo
