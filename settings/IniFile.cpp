#include "settings/IniFile.h"

#include <algorithm>
#include <cctype>

#include "platform/FileSystem.h"
#include "settings/Conversions.h"

namespace tavrelo {

namespace {

// Far beyond any INI file a person writes. A larger file is read this far,
// and never rewritten, since what lies beyond would be lost.
constexpr std::size_t kMaxIniBytes = 16u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// One line of the file, by its offsets in the text.
struct Line {
    enum Kind { Other, Section, Key };
    Kind kind = Other;
    std::size_t begin = 0;       // first byte of the line
    std::size_t end = 0;         // one past its last byte, line end not counted
    std::size_t next = 0;        // where the next line begins
    bool blank = false;          // nothing but blanks
    std::string name;            // the section's or the key's name
    std::size_t valueBegin = 0;  // the key's value, blanks trimmed
    std::size_t valueEnd = 0;
    std::size_t afterEquals = 0;  // just past the "=" and the blanks after it
};

std::vector<Line> Split(const std::string& text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    // A byte-order mark from an editor is not part of the first line's text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < text.size()) {
        Line l;
        l.begin = pos;
        std::size_t e = text.find_first_of("\r\n", pos);
        if (e == std::string::npos) e = text.size();
        l.end = e;
        l.next = e == text.size() ? e : (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? e + 2 : e + 1;
        std::size_t b = pos;
        while (b < e && IsBlank(text[b])) ++b;
        std::size_t t = e;
        while (t > b && IsBlank(text[t - 1])) --t;
        l.blank = b == e;
        if (!l.blank && text[b] == '[') {
            const std::size_t close = text.find(']', b);
            if (close != std::string::npos && close < e) {
                std::size_t nb = b + 1, ne = close;
                while (nb < ne && IsBlank(text[nb])) ++nb;
                while (ne > nb && IsBlank(text[ne - 1])) --ne;
                l.kind = Line::Section;
                l.name = text.substr(nb, ne - nb);
            }
        } else if (!l.blank && text[b] != ';') {
            const std::size_t eq = text.find('=', b);
            if (eq != std::string::npos && eq < e) {
                std::size_t ke = eq;
                while (ke > b && IsBlank(text[ke - 1])) --ke;
                if (ke > b) {
                    l.kind = Line::Key;
                    l.name = text.substr(b, ke - b);
                    std::size_t vb = eq + 1;
                    while (vb < e && IsBlank(text[vb])) ++vb;
                    l.afterEquals = vb;
                    l.valueBegin = vb;
                    l.valueEnd = std::max(vb, t);
                }
            }
        }
        pos = l.next;
        lines.push_back(std::move(l));
    }
    return lines;
}

// The lines [first, last) of the first section named `section`; first is
// the header. Returns false when there is none.
bool FindSection(const std::vector<Line>& lines, const std::string& section, std::size_t& first, std::size_t& last) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Line::Section || !SameName(lines[i].name, section)) continue;
        first = i;
        last = i + 1;
        while (last < lines.size() && lines[last].kind != Line::Section) ++last;
        return true;
    }
    return false;
}

std::string ValueOf(const std::string& text, const Line& l) {
    std::string v = text.substr(l.valueBegin, l.valueEnd - l.valueBegin);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
}

const Line* FindKey(const std::vector<Line>& lines, std::size_t first, std::size_t last, const std::string& key) {
    for (std::size_t i = first + 1; i < last; ++i)
        if (lines[i].kind == Line::Key && SameName(lines[i].name, key)) return &lines[i];
    return nullptr;
}

void CheckName(const std::string& name, const char* what) {
    const bool bad = name.empty() || name.find_first_of("\r\n") != std::string::npos || IsBlank(name.front()) ||
                     IsBlank(name.back()) ||
                     (std::string(what) == "key" ? (name.find('=') != std::string::npos || name[0] == ';' || name[0] == '[')
                                                 : name.find(']') != std::string::npos);
    if (bad) throw IniValueError(std::string("An INI file cannot hold the ") + what + " name '" + name + "'");
}

// The value as it must stand in the file to read back exactly.
std::string Written(const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos) throw IniValueError("An INI value cannot hold a line break");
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

}  // namespace

bool IniLookup(const std::string& text, const std::string& section, const std::string& key, std::string& value) {
    const auto lines = Split(text);
    std::size_t first = 0, last = 0;
    if (!FindSection(lines, section, first, last)) return false;
    const Line* l = FindKey(lines, first, last, key);
    if (!l) return false;
    value = ValueOf(text, *l);
    return true;
}

std::string IniWithValue(const std::string& text, const std::string& section, const std::string& key,
                         const std::string& value, const char* lineEnd) {
    CheckName(section, "section");
    CheckName(key, "key");
    const std::string written = Written(value);
    const std::string eol = LineEndOf(text, lineEnd);
    const auto lines = Split(text);
    std::size_t first = 0, last = 0;
    if (FindSection(lines, section, first, last)) {
        if (const Line* l = FindKey(lines, first, last, key)) {
            // The key's own text and the blanks around the value stay; the value is new.
            return text.substr(0, l->afterEquals) + written + text.substr(l->valueEnd);
        }
        // After the section's last line that is not blank.
        std::size_t at = first;
        for (std::size_t i = first + 1; i < last; ++i)
            if (!lines[i].blank) at = i;
        const Line& after = lines[at];
        if (after.next == after.end)  // the file's last line, with no line end: none is added after
            return text.substr(0, after.end) + eol + key + '=' + written + text.substr(after.end);
        return text.substr(0, after.next) + key + '=' + written + eol + text.substr(after.next);
    }
    std::string out = text;
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
    if (!lines.empty() && !lines.back().blank) out += eol;  // a blank line between sections
    out += '[' + section + ']' + eol + key + '=' + written + eol;
    return out;
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

bool TIniFile::Load(std::string& text) const {
    readProblem_.clear();
    platform::FileFailure failure;
    if (platform::ReadRegularFile(fileName_, text, failure, kMaxIniBytes + 1)) {
        if (text.size() > kMaxIniBytes) {
            readProblem_ = fileName_ + " is larger than an INI file can be";
            text.resize(kMaxIniBytes);
            return false;
        }
        return true;
    }
    text.clear();
    if (failure.code != platform::FileErrorCode::NotFound) readProblem_ = failure.text;
    return false;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    std::string text;
    Load(text);
    std::string value;
    return IniLookup(text, section, key, value) ? value : defaultValue;
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, std::int32_t defaultValue) const {
    const auto v = TryStrToInt(ReadString(section, key, std::string()));
    return v ? *v : defaultValue;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSection(const std::string& section) const {
    std::string text;
    Load(text);
    std::vector<std::pair<std::string, std::string>> out;
    const auto lines = Split(text);
    std::size_t first = 0, last = 0;
    if (!FindSection(lines, section, first, last)) return out;
    for (std::size_t i = first + 1; i < last; ++i) {
        if (lines[i].kind != Line::Key) continue;
        const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& kv) { return SameName(kv.first, lines[i].name); });
        if (!seen) out.emplace_back(lines[i].name, ValueOf(text, lines[i]));
    }
    return out;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    std::string text;
    // What cannot be read in full cannot be kept: then nothing is written.
    if (!Load(text) && !readProblem_.empty()) throw IniWriteError(fileName_);
    const std::string updated = IniWithValue(text, section, key, value, platform::NativeLineEnd());
    platform::FileFailure failure;
    if (!platform::ReplaceFileAtomically(fileName_, updated.data(), updated.size(), failure)) throw IniWriteError(fileName_);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

}  // namespace tavrelo
