// The settings file: slots, preservation of the other bytes, short,
// read-only and unwritable files.
#include <gtest/gtest.h>

#include <algorithm>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "settings/SettingsFile.h"
#include "tests/support/TempDir.h"

using namespace tavrelo;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// Points the settings code at a fresh temporary folder for each test; path is the settings file
// inside it, which the helpers read and write directly so the tests can check raw bytes.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        SetSettingsFolder(dir.string());
        path = dir / "QZSetup.top";
    }
    void TearDown() override {
        SetSettingsFolder("");
        // The error_code overload keeps TearDown from throwing when a test never created the file.
        std::error_code ec;
        fs::permissions(path, fs::perms::all, ec);  // Windows refuses to remove a read-only file
    }
    Bytes FileBytes() const {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void Write(const Bytes& b) const {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // Byte i is 0xA0 + i, so the first 96 bytes are all distinct and a stray write shows at its
    // index; Pattern(3) is A0 A1 A2, and Pattern(100) wraps to 00 at index 96.
    static Bytes Pattern(std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(0xA0 + i);
        return b;
    }
    test::TempDir temp{"tavrelo-settings-"};
    // dir is initialised from temp, so temp must stay declared before it.
    fs::path dir = temp.Path(), path;
};

}  // namespace

// The test expects slot n at bytes 4n..4n+3, so slot 7 is bytes 28..31 of an 80-byte file, and a
// failed read sets v to 0 rather than leaving 99.
TEST_F(SettingsFile, AMissingFileIsNotFoundAndIsCreatedWithZerosAroundTheSlot) {
    float v = 99;
    EXPECT_FALSE(ReadSetting(7, v));
    EXPECT_EQ(v, 0.0f);
    WriteSetting(7, 5551234.0f);
    const Bytes b = FileBytes();
    ASSERT_EQ(b.size(), 80u);
    for (std::size_t i = 0; i < 80; ++i)
        if (i < 28 || i > 31) {
            EXPECT_EQ(b[i], 0) << i;
        }
    // bit_cast gives the stored float's raw bits, so the file is checked byte by byte rather than
    // by value.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(5551234.0f);
    EXPECT_EQ(b[28], bits & 0xFF);  // little-endian
    EXPECT_EQ(b[31], bits >> 24);
    ASSERT_TRUE(ReadSetting(7, v));
    EXPECT_EQ(v, 5551234.0f);
    // Nothing but the file and the writers' lock file is left in the folder.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".QZSetup.top.lock", "QZSetup.top"}));
}

TEST_F(SettingsFile, WritingASlotChangesOnlyItsFourBytes) {
    const Bytes before = Pattern(80);
    Write(before);
    WriteSetting(7, 1.0f);
    Bytes after = FileBytes();
    ASSERT_EQ(after.size(), 80u);
    for (std::size_t i = 0; i < 80; ++i)
        if (i < 28 || i > 31) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
    // 00 00 80 3F is the little-endian IEEE-754 form of 1.0f.
    EXPECT_EQ(Bytes(after.begin() + 28, after.begin() + 32), (Bytes{0x00, 0x00, 0x80, 0x3F}));

    // A longer file is cut to 80 bytes.
    Write(Pattern(100));
    WriteSetting(0, 2.0f);
    EXPECT_EQ(FileBytes().size(), 80u);
}

TEST_F(SettingsFile, EverySlotReadsWhatIsStored) {
    Write(Bytes(80, 0));
    // Writing every slot in turn and reading them afterwards shows that no write disturbs another
    // slot; slot + 0.5 gives each a distinct value.
    for (int slot = 0; slot < kSettingSlots; ++slot) WriteSetting(slot, static_cast<float>(slot) + 0.5f);
    for (int slot = 0; slot < kSettingSlots; ++slot) {
        float v = 0;
        ASSERT_TRUE(ReadSetting(slot, v));
        EXPECT_EQ(v, static_cast<float>(slot) + 0.5f);
    }
    float v;
    // Slot 20 is one past the last slot and -1 one before the first; both throw and leave the file
    // at 80 bytes.
    EXPECT_THROW(ReadSetting(20, v), SettingsFileError);
    EXPECT_THROW(WriteSetting(-1, 0), SettingsFileError);
    EXPECT_EQ(FileBytes().size(), 80u);
}

TEST_F(SettingsFile, AShortFileRaisesAndIsNeverRepaired) {
    Write(Pattern(10));
    float v = 0;
    // Slot 1 needs bytes 4..7, within the 10 bytes; slot 3 needs bytes 12..15, past the end.
    EXPECT_TRUE(ReadSetting(1, v));  // bytes 4..7 are there
    try {
        ReadSetting(3, v);
        FAIL() << "no error";
    } catch (const SettingsFileError& e) {
        EXPECT_STREQ(e.what(), "Read beyond end of file");
    }
    EXPECT_THROW(WriteSetting(7, 1.0f), SettingsFileError);
    // The failed write leaves all 10 bytes as they were: the file is neither padded nor rewritten.
    EXPECT_EQ(FileBytes(), Pattern(10));
}

TEST_F(SettingsFile, AReadOnlyFileReadsButRefusesWrites) {
    Write(Pattern(80));
    // TearDown gives the permissions back so the folder can be removed.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    float v = 0;
    EXPECT_TRUE(ReadSetting(0, v));
    try {
        WriteSetting(7, 1.0f);
        FAIL() << "no error";
    } catch (const SettingsFileError& e) {
        EXPECT_STREQ(e.what(), "Access denied");
    }
    EXPECT_EQ(FileBytes(), Pattern(80));
}

TEST_F(SettingsFile, AMissingFolderIsReportedAndWritesNothing) {
    // The folder is never created: reads report not found, the write throws, and the folder must
    // still not exist afterwards.
    SetSettingsFolder((dir / "gone").string());
    float v = 1;
    EXPECT_FALSE(ReadSetting(7, v));
    try {
        WriteSetting(7, 1.0f);
        FAIL() << "no error";
    } catch (const SettingsFileError& e) {
        EXPECT_STREQ(e.what(), "Path not found");
    }
    EXPECT_FALSE(fs::exists(dir / "gone"));
}
