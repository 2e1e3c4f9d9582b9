// The INI file as the Windows profile functions read it, and writes that
// keep every byte they do not change.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Unicode.h"
#include "settings/Conversions.h"
#include "settings/IniFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using namespace tavrelo;
namespace fs = std::filesystem;
using tavrelo::test::FileText;
using tavrelo::test::WriteText;
using namespace std::string_literals;

namespace {

// Each test gets a fresh temporary folder; the INI path inside it does not exist until something
// writes it.
class IniFile : public ::testing::Test {
protected:
    test::TempDir temp{"tavrelo-ini-"};
    fs::path path = temp.Path() / "tavrelo.ini";
};

}  // namespace

// IniLookup works on the raw file text; a null expectation means the key must not be found at all.
TEST(IniText, ReadsAsTheProfileFunctionsDo) {
    struct Case {
        const char* what;
        std::string text;
        const char* section;
        const char* key;
        const char* expected;  // nullptr: no such key
    };
    // In "the first of two sections" the later "[a]" has the same name, ignoring case, but only
    // the first section is searched, so its "j" is not found; the binary case passes its length,
    // 13, because the literal holds NULs, and the NUL cases use the s suffix so the bytes after
    // the NUL stay in the string.
    const Case cases[] = {
        {"plain", "[Port]\nCOM=3\n", "Port", "COM", "3"},
        {"names ignore case", "[port]\ncom=3\n", "Port", "COM", "3"},
        {"blanks around names and value", "  [ Port ]  \n  COM  =  3  \n", "Port", "COM", "3"},
        {"a backslash path is taken literally", "[Devices]\nCOM1=\\\\.\\COM12\n", "Devices", "COM1", "\\\\.\\COM12"},
        {"a comma is no list", "[Devices]\nCOM2=/dev/serial/by-id/usb-FTDI_A,B-if00\n", "Devices", "COM2",
         "/dev/serial/by-id/usb-FTDI_A,B-if00"},
        {"no escapes", "[Paths]\nPath=C:\\Temp\\x\n", "Paths", "Path", "C:\\Temp\\x"},
        {"double quotes come off", "[A]\nk=\"  spaced  \"\n", "A", "k", "  spaced  "},
        {"single quotes come off", "[A]\nk='x'\n", "A", "k", "x"},
        {"unmatched quotes stay", "[A]\nk=\"x\n", "A", "k", "\"x"},
        {"a semicolon after the value is part of it", "[A]\nk=1 ; one\n", "A", "k", "1 ; one"},
        {"a comment line", "[A]\n;k=1\nk=2\n", "A", "k", "2"},
        {"a hash line is no comment, but no key either", "[A]\n#note\nk=2\n", "A", "k", "2"},
        {"the first of two keys", "[A]\nk=1\nK=2\n", "A", "k", "1"},
        {"the first of two sections", "[A]\nk=1\n[a]\nk=2\nj=3\n", "A", "j", nullptr},
        {"a key before any section is in none", "k=1\n[A]\n", "A", "k", nullptr},
        {"an empty value", "[A]\nk=\n", "A", "k", ""},
        {"only the first = splits", "[A]\nk=a=b\n", "A", "k", "a=b"},
        {"CRLF line ends", "[Port]\r\nCOM=4\r\n", "Port", "COM", "4"},
        {"CR line ends", "[Port]\rCOM=4\r", "Port", "COM", "4"},
        {"no final line end", "[Port]\nCOM=4", "Port", "COM", "4"},
        {"a byte-order mark", "\xEF\xBB\xBF[Port]\nCOM=4\n", "Port", "COM", "4"},
        {"tabs are blanks", "[Port]\n\tCOM\t=\t4\t\n", "Port", "COM", "4"},
        {"a header without its bracket", "[Port\nCOM=4\n", "Port", "COM", nullptr},
        {"another section's key", "[Port]\n[Position]\nCOM=4\n", "Port", "COM", nullptr},
        {"empty file", "", "Port", "COM", nullptr},
        {"binary", std::string("\x00\xFF[Port\x00]\x01=\x02\n\x80", 13), "Port", "COM", nullptr},
        {"a NUL ends the value", "[Devices]\nCOM1=/dev/ttyUSB0\0 junk\n"s, "Devices", "COM1", "/dev/ttyUSB0"},
        {"a NUL inside quotes", "[A]\nk=\"ab\0cd\"\n"s, "A", "k", "ab"},
        {"a key of = alone is none", "[A]\n==x\nk=1\n", "A", "=", nullptr},
    };
    // The value is compared only when the key was found and one was expected.
    for (const auto& c : cases) {
        std::string value;
        const bool found = IniLookup(c.text, c.section, c.key, value);
        EXPECT_EQ(found, c.expected != nullptr) << c.what;
        if (found && c.expected) {
            EXPECT_EQ(value, c.expected) << c.what;
        }
    }
}

// IniWithValue returns the whole new text; the "\n" argument is the line end for a text that has
// none of its own, while a CRLF text keeps CRLF for new lines. Each result is read back through
// IniLookup to check that the written value returns unchanged.
TEST(IniText, AWriteChangesOnlyTheLineOfItsKey) {
    struct Case {
        const char* what;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    // For example, a new section is appended after one blank line, but a text already ending in a
    // blank line gets no second one; a text with no final line end gets one before a new section,
    // yet stays without one after a new key. Values with blanks at their ends, or already quoted,
    // are wrapped in double quotes so the reader, which strips one pair, returns them as given.
    const Case cases[] = {
        {"a value, comments, unknown keys and order kept",
         "; settings\n[Position]\nTop=1\n\n[Port]\n# mine\nCOM = 1 ; old\nZ=9\n", "Port", "COM", "3",
         "; settings\n[Position]\nTop=1\n\n[Port]\n# mine\nCOM = 3\nZ=9\n"},
        {"the key's own spelling and case kept", "[port]\ncom=1\n", "Port", "COM", "2", "[port]\ncom=2\n"},
        {"blanks around the value kept", "[A]\nk =\t1  \n", "A", "k", "22", "[A]\nk =\t22  \n"},
        {"CRLF kept, and used for a new key", "[Port]\r\nCOM=1\r\n\r\n[X]\r\n", "Port", "Baud", "9600",
         "[Port]\r\nCOM=1\r\nBaud=9600\r\n\r\n[X]\r\n"},
        {"a new key after the section's last line", "[A]\nk=1\n; end of A\n\n[B]\nj=2\n", "A", "n", "5",
         "[A]\nk=1\n; end of A\nn=5\n\n[B]\nj=2\n"},
        {"a new section at the end", "[A]\nk=1\n", "B", "j", "2", "[A]\nk=1\n\n[B]\nj=2\n"},
        {"a new section after a blank last line", "[A]\nk=1\n\n", "B", "j", "2", "[A]\nk=1\n\n[B]\nj=2\n"},
        {"no final line end: a new key", "[A]\nk=1", "A", "n", "5", "[A]\nk=1\nn=5"},
        {"no final line end: a value", "[A]\nk=1", "A", "k", "22", "[A]\nk=22"},
        {"no final line end: a new section", "[A]\nk=1", "B", "j", "2", "[A]\nk=1\n\n[B]\nj=2\n"},
        {"an empty file", "", "Port", "COM", "3", "[Port]\nCOM=3\n"},
        {"the first of two keys", "[A]\nk=1\nk=2\n", "A", "k", "7", "[A]\nk=7\nk=2\n"},
        {"a byte-order mark kept", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2", "\xEF\xBB\xBF[A]\nk=2\n"},
        {"a backslash path as it stands", "[Devices]\n", "Devices", "COM1", "\\\\.\\COM12",
         "[Devices]\nCOM1=\\\\.\\COM12\n"},
        {"a value with blank ends is quoted", "[A]\n", "A", "k", " x ", "[A]\nk=\" x \"\n"},
        {"a quoted value is quoted again", "[A]\n", "A", "k", "\"x\"", "[A]\nk=\"\"x\"\"\n"},
    };
    for (const auto& c : cases) {
        const std::string after = IniWithValue(c.before, c.section, c.key, c.value, "\n");
        EXPECT_EQ(after, c.after) << c.what;
        std::string back;
        ASSERT_TRUE(IniLookup(after, c.section, c.key, back)) << c.what;
        EXPECT_EQ(back, c.value) << c.what;
    }
}

// A line break in a value, or a key or section name that is empty or holds "=", "]", a line break
// or a leading ";" or "[", is refused with IniValueError, since written as it stands it would read
// back differently.
TEST(IniText, WhatALineCannotHoldIsRefused) {
    EXPECT_THROW(IniWithValue("", "A", "k", "a\nb", "\n"), IniValueError);
    EXPECT_THROW(IniWithValue("", "A", "k", "a\rb", "\n"), IniValueError);
    for (const char* key : {"", "a=b", ";k", "[k", "k\n"}) EXPECT_THROW(IniWithValue("", "A", key, "1", "\n"), IniValueError) << key;
    for (const char* section : {"", "A]", "A\n"}) EXPECT_THROW(IniWithValue("", section, "k", "1", "\n"), IniValueError) << section;
}

// "$", "0x" and "x" start hexadecimal; anything outside the 32-bit range, a trailing blank, a
// fraction or an exponent gives no value.
TEST(IniText, IntegersReadAsTheRunTimeLibraryReadsThem) {
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"3", 3},           {"-7", -7},       {"+7", 7},           {"$1F", 31},        {"0x1F", 31},
        {"x1f", 31},        {"2147483647", INT32_MAX},            {"-2147483648", INT32_MIN},
        {"2147483648", {}}, {"3.0", {}},      {"3 ", {}},          {"", {}},           {"abc", {}},
        {"0x", {}},         {"1e3", {}},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(TryStrToInt(text), value) << text;
}

// TIniFile reads the file again on each call, so text written behind its back shows up at the next
// read; a missing file gives the default and no read problem.
TEST_F(IniFile, TheFileIsReadEachTimeAndWrittenInPlaceOfItself) {
    TIniFile ini(path.string());
    EXPECT_EQ(ini.ReadInteger("Port", "COM", 1), 1);  // no file yet
    EXPECT_EQ(ini.ReadProblem(), "");
    ini.WriteInteger("Port", "COM", 3);
    const std::string eol = platform::NativeLineEnd();  // a new file gets the system's line ends
    EXPECT_EQ(FileText(path), "[Port]" + eol + "COM=3" + eol);
    WriteText(path, "[Port]\r\nCOM = 7 ; by hand\r\n[Devices]\r\nCOM1=\\\\.\\COM12\r\n");
    EXPECT_EQ(ini.ReadInteger("Port", "COM", 1), 1);  // "7 ; by hand" is no integer
    EXPECT_EQ(ini.ReadString("devices", "com1", ""), "\\\\.\\COM12");
    // The semicolon belonged to the value, so " ; by hand" is replaced along with the 7, while the
    // blanks, the CRLF and the other section stay.
    ini.WriteInteger("Port", "COM", 2);
    EXPECT_EQ(FileText(path), "[Port]\r\nCOM = 2\r\n[Devices]\r\nCOM1=\\\\.\\COM12\r\n");
    // ReadSection gives the keys as spelled in the file, with their values.
    EXPECT_EQ(ini.ReadSection("Devices"), (std::vector<std::pair<std::string, std::string>>{{"COM1", "\\\\.\\COM12"}}));
}

TEST_F(IniFile, ALargeFileAndABinaryOneAreKeptByteForByte) {
    // A megabyte of other sections, with the key at the very end.
    std::string big;
    // Sections are added until the text reaches at least 1 MiB (1 << 20 bytes); the key is last
    // and has no line end, so writing 4 changes only the final byte.
    for (int i = 0; big.size() < (1u << 20); ++i) big += "[S" + std::to_string(i) + "]\r\nkey=value " + std::to_string(i) + "\r\n";
    big += "[Port]\r\nCOM=1";
    WriteText(path, big);
    TIniFile ini(path.string());
    EXPECT_EQ(ini.ReadInteger("Port", "COM", 0), 1);
    ini.WriteInteger("Port", "COM", 4);
    EXPECT_EQ(FileText(path), big.substr(0, big.size() - 1) + "4");

    // Random bytes: defaults for what is not there, and a write keeps them.
    std::mt19937 random(12345);
    std::string binary(4096, '\0');
    for (char& c : binary) c = static_cast<char>(random());
    WriteText(path, binary);
    EXPECT_EQ(ini.ReadInteger("Port", "COM", 1), 1);
    ini.WriteInteger("Port", "COM", 2);
    const std::string after = FileText(path);
    // The binary text has no such section, so the key is appended after all of its bytes, which
    // stay as they were, and reads back as 2.
    ASSERT_GE(after.size(), binary.size());
    EXPECT_EQ(after.substr(0, binary.size()), binary);
    EXPECT_EQ(ini.ReadInteger("Port", "COM", 1), 2);
}

TEST_F(IniFile, AFileThatCannotBeWrittenRaisesTheWindowsMessage) {
    // A file where the folder should be: nothing can be written below it.
    WriteText(temp.Path() / "blocker", "x");
    TIniFile ini((temp.Path() / "blocker" / "tavrelo.ini").string());
    try {
        ini.WriteInteger("Port", "COM", 3);
        FAIL() << "no error";
    } catch (const IniWriteError& e) {
        // The error text is "Unable to write to " followed by the file name; a read afterwards
        // still falls back to the default.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini.FileName());
    }
    EXPECT_EQ(ini.ReadInteger("Port", "COM", 1), 1);
}

namespace {

// UTF-16 bytes of a UTF-8 text, with the byte-order mark.
std::string Utf16Bytes(const std::string& utf8, bool littleEndian) {
    // The byte-order mark comes first: FF FE for little-endian, FE FF for big-endian.
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : platform::Utf16FromUtf8(utf8)) {
        // Each 16-bit code unit is split into its low and high byte and written in the chosen
        // order.
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += littleEndian ? lo : hi;
        out += littleEndian ? hi : lo;
    }
    return out;
}

}  // namespace

TEST_F(IniFile, AUtf16FileIsReadAsTextAndWrittenBackInItsOwnEncoding) {
    // As Notepad saves "Unicode": a comment in Cyrillic, CRLF, and once an
    // odd byte at the end, which is kept as it is.
    const std::string before = "; Настройки\r\n[Port]\r\nCOM=3\r\n[Devices]\r\nCOM2=\\\\.\\COM12\r\n";
    const std::string after = "; Настройки\r\n[Port]\r\nCOM=4\r\n[Devices]\r\nCOM2=\\\\.\\COM12\r\n";
    // Both byte orders are tried, each without and with a trailing odd byte 0x7F; the rewrite must
    // keep the encoding, the Cyrillic comment and that byte.
    for (bool le : {true, false}) {
        for (const std::string& tail : {std::string(), std::string("\x7F")}) {
            WriteText(path, Utf16Bytes(before, le) + tail);
            TIniFile ini(path.string());
            EXPECT_EQ(ini.ReadInteger("Port", "COM", 1), 3) << le;
            EXPECT_EQ(ini.ReadString("Devices", "COM2", ""), "\\\\.\\COM12") << le;
            ini.WriteInteger("Port", "COM", 4);
            EXPECT_EQ(FileText(path), Utf16Bytes(after, le) + tail) << le << " " << tail.size();
            // A new key in its own encoding too.
            ini.WriteString("Devices", "COM3", "COM7");
            EXPECT_EQ(ini.ReadString("Devices", "COM3", ""), "COM7") << le;
            // After a new key is added, the file still begins with the same byte-order mark.
            EXPECT_EQ(FileText(path).substr(0, 2), le ? "\xFF\xFE" : "\xFE\xFF");
        }
    }
    // A UTF-8 byte-order mark stays where it is.
    WriteText(path, "\xEF\xBB\xBF[Port]\nCOM=3\n");
    TIniFile ini(path.string());
    ini.WriteInteger("Port", "COM", 2);
    EXPECT_EQ(FileText(path), "\xEF\xBB\xBF[Port]\nCOM=2\n");
}

TEST_F(IniFile, AFileOverTheLimitIsNeitherReadNorWritten) {
    // The largest file read, with the key at its very end; one byte more and
    // none of it is used, nor is it rewritten.
    std::string text = "[Devices]\n";
    const std::string last = "COM1=/dev/ttyUSB7\n";
    // Blank lines pad the text to exactly kMaxIniBytes with the key last, so that size still
    // counts as readable.
    text += std::string(kMaxIniBytes - text.size() - last.size(), '\n') + last;
    ASSERT_EQ(text.size(), kMaxIniBytes);
    WriteText(path, text);
    TIniFile ini(path.string());
    EXPECT_EQ(ini.ReadString("Devices", "COM1", ""), "/dev/ttyUSB7");
    EXPECT_EQ(IniProblemNote(ini), "");

    // One more byte makes the file too large: the read returns the default, the problem text names
    // the 16 MiB limit, and the write is refused with the file's size left unchanged.
    WriteText(path, "\n" + text);
    EXPECT_EQ(ini.ReadString("Devices", "COM1", "none"), "none");
    EXPECT_NE(ini.ReadProblem().find("is larger than 16 MiB"), std::string::npos) << ini.ReadProblem();
    EXPECT_NE(IniProblemNote(ini).find("its settings are not used"), std::string::npos);
    EXPECT_THROW(ini.WriteInteger("Port", "COM", 2), IniWriteError);
    EXPECT_EQ(FileText(path).size(), kMaxIniBytes + 1);
}


TEST_F(IniFile, TwoWritersAtOnceKeepBothTheirKeys) {
    // Two windows on two adapters, each writing its own key at the same
    // moment; here two threads, each with an INI file object of its own.
    int lost = 0;
    // The race is repeated 200 times; each trial starts from a file with only [Port], so both keys
    // go into a new [Devices] section.
    for (int trial = 0; trial < 200; ++trial) {
        WriteText(path, "[Port]\nCOM=1\n");
        std::atomic<int> ready{0};
        auto writer = [&](const char* key, int value) {
            TIniFile ini(path.string());
            ++ready;
            // Each thread spins until both have built their INI object, so the two writes start as
            // close together as possible.
            while (ready < 2) {
            }
            ini.WriteInteger("Devices", key, value);
        };
        std::thread a(writer, "COM1", 1), b(writer, "COM2", 2);
        a.join();
        b.join();
        // A fresh object reads the file after both threads have joined; a trial counts as lost if
        // either key is missing or wrong.
        const TIniFile ini(path.string());
        if (ini.ReadInteger("Devices", "COM1", 0) != 1 || ini.ReadInteger("Devices", "COM2", 0) != 2) ++lost;
    }
    EXPECT_EQ(lost, 0) << "of 200";
}
