// Files as they are found on real machines: links planted beside them,
// FIFOs and folders where a file should be, read-only files and folders,
// a disk that fills up halfway. Permissions are checked as an ordinary
// user, since root passes them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "settings/SettingsFile.h"
#include "platform/FileSystem.h"
#include "settings/IniFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

using namespace tavrelo;
using namespace tavrelo::platform;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(0xA0 + i);
    return b;
}

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Runs `piece` in a child process that is killed after `seconds`, so that a
// call that blocks fails the test instead of hanging it. Returns what the
// piece reported ("" when all went well), or why the child did not finish.
std::string InChild(int seconds, const std::function<std::string()>& piece, const std::function<void()>& prepare = {}) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(static_cast<unsigned>(seconds));
        if (prepare) prepare();
        const std::string what = piece();
        if (!what.empty() && write(fds[1], what.data(), what.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string what;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) what.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "the child was stopped by signal " + std::to_string(WTERMSIG(status)) + " (it blocked)";
    return what;
}

// What a settings-file call raised, or "" when it raised nothing.
std::string Raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const SettingsFileError& e) {
        return e.what();
    }
    return "";
}

class FileSafety : public ::testing::Test {
protected:
    void SetUp() override {
        SetSettingsFolder(dir.string());
        path = dir / "QZSetup.top";
    }
    void TearDown() override { SetSettingsFolder(""); }
    test::TempDir temp{"tavrelo-files-"};
    fs::path dir = temp.Path(), path;
};

}  // namespace

TEST_F(FileSafety, AnythingButARegularFileIsRefusedWithoutBlocking) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(path);
        c.make(path);
        const std::string report = InChild(10, [this] {
            std::string data;
            FileFailure f;
            if (ReadRegularFile(path.string(), data, f)) return std::string("read as a file");
            if (f.code != FileErrorCode::NotRegular) return "read failed as " + f.text;
            float v = 0;
            const std::string read = Raised([&] { ReadSetting(7, v); });
            if (read != "Access denied") return "ReadSetting raised '" + read + "'";
            const std::string written = Raised([] { WriteSetting(7, 1.0f); });
            if (written != "Access denied") return "WriteSetting raised '" + written + "'";
            return std::string();
        });
        EXPECT_EQ(report, "") << c.what;
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path))) << c.what << ": replaced";
    }
}

TEST_F(FileSafety, AFifoOrAFolderIsNeverReplaced) {
    for (bool fifo : {true, false}) {
        fs::remove_all(path);
        if (fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        else
            fs::create_directory(path);
        FileFailure f;
        EXPECT_FALSE(ReplaceFileAtomically(path.string(), "x", 1, f)) << fifo;
        EXPECT_EQ(f.code, FileErrorCode::NotRegular) << fifo;
        EXPECT_EQ(fifo ? fs::is_fifo(path) : fs::is_directory(path), true) << fifo;
    }
}

TEST_F(FileSafety, ARegularFileReadsUpToTheLimitAsked) {
    WriteBytes(path, Pattern(100));
    std::string data;
    FileFailure f;
    ASSERT_TRUE(ReadRegularFile(path.string(), data, f, 80));
    const Bytes all = Pattern(100);
    EXPECT_EQ(Bytes(data.begin(), data.end()), Bytes(all.begin(), all.begin() + 80));
    ASSERT_TRUE(ReadRegularFile(path.string(), data, f));
    EXPECT_EQ(data.size(), 100u);
    EXPECT_FALSE(ReadRegularFile((dir / "missing").string(), data, f));
    EXPECT_EQ(f.code, FileErrorCode::NotFound);
}

TEST_F(FileSafety, ALinkPlantedBesideTheFileIsNeverWrittenThrough) {
    WriteBytes(path, Pattern(80));
    const fs::path victim = dir / "victim";
    WriteBytes(victim, Bytes{'k', 'e', 'e', 'p'});
    // The names a temporary file could be given by a careless writer.
    for (const char* name : {"QZSetup.top.tmp", "QZSetup.top~", "QZSetup.top.new"}) fs::create_symlink(victim, dir / name);
    WriteSetting(7, 1.0f);
    EXPECT_EQ(FileBytes(victim), (Bytes{'k', 'e', 'e', 'p'}));
    const Bytes after = FileBytes(path);
    ASSERT_EQ(after.size(), 80u);
    EXPECT_EQ(Bytes(after.begin() + 28, after.begin() + 32), (Bytes{0x00, 0x00, 0x80, 0x3F}));
    // Nothing of ours is left beside it.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "QZSetup.top" || n == "victim" || fs::is_symlink(e.symlink_status())) << n;
    }
}

TEST_F(FileSafety, AReplacedFileKeepsItsPermissionsAndItsOwner) {
    WriteBytes(path, Pattern(80));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    WriteSetting(7, 1.0f);
    EXPECT_EQ(ModeOf(path), 0640u);
    if (root) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    // A new file gets what the umask allows, not the temporary file's 0600.
    fs::remove(path);
    const mode_t mask = umask(022);
    WriteSetting(7, 1.0f);
    umask(mask);
    EXPECT_EQ(ModeOf(path), 0644u);
}

TEST_F(FileSafety, AWritableFileInAFolderThatRefusesNewFilesIsRewrittenInPlace) {
    WriteBytes(path, Pattern(100));
    ASSERT_EQ(chown(path.c_str(), test::UnprivilegedUid(), static_cast<gid_t>(-1)), 0);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    if (geteuid() != 0) fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
    const auto report = test::RunUnprivileged([] { return Raised([] { WriteSetting(7, 1.0f); }); });
    if (!report) {
        GTEST_SKIP() << "cannot run as an ordinary user here";
    }
    EXPECT_EQ(*report, "");
    const Bytes after = FileBytes(path);
    ASSERT_EQ(after.size(), 80u);  // cut to 80 bytes, as a replacement would be
    EXPECT_EQ(Bytes(after.begin() + 28, after.begin() + 32), (Bytes{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 28), Bytes(Pattern(28)));
}

TEST_F(FileSafety, AFileTheUserMayNotWriteIsLeftAsItIs) {
    struct Case {
        const char* what;
        fs::perms file;
        bool ownedByUser;
    };
    const Case cases[] = {
        {"read-only for its owner", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true},
        {"someone else's", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read, false},
    };
    for (const auto& c : cases) {
        fs::remove(path);
        WriteBytes(path, Pattern(80));
        fs::permissions(dir, fs::perms::all);  // the folder lets anyone make files
        if (c.ownedByUser) {
            ASSERT_EQ(chown(path.c_str(), test::UnprivilegedUid(), static_cast<gid_t>(-1)), 0);
        }
        if (!c.ownedByUser && geteuid() != 0) {
            GTEST_SKIP() << "needs a second user";
        }
        fs::permissions(path, c.file);
        const auto report = test::RunUnprivileged([] { return Raised([] { WriteSetting(7, 1.0f); }); });
        if (!report) {
            GTEST_SKIP() << "cannot run as an ordinary user here";
        }
        EXPECT_EQ(*report, "Access denied") << c.what;
        EXPECT_EQ(FileBytes(path), Pattern(80)) << c.what;
    }
}

TEST_F(FileSafety, ADiskThatFillsUpHalfwayLosesNothing) {
    WriteBytes(path, Pattern(80));
    // The process may write no file longer than 40 bytes: the new contents
    // cannot be put down in full.
    const std::string report = InChild(
        10, [] { return Raised([] { WriteSetting(7, 1.0f); }); },
        [] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{40, 40};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    EXPECT_NE(report, "");
    EXPECT_EQ(FileBytes(path), Pattern(80));
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "QZSetup.top");
}

TEST_F(FileSafety, TheIniFileHasTheSameSafety) {
    const fs::path iniPath = dir / "tavrelo.ini";
    TIniFile ini(iniPath.string());

    // A FIFO in its place: read as missing, with the reason; never written.
    ASSERT_EQ(mkfifo(iniPath.c_str(), 0666), 0);
    const std::string fifo = InChild(10, [&] {
        if (ini.ReadInteger("Port", "COM", 1) != 1) return std::string("read a value");
        if (ini.ReadProblem().empty()) return std::string("no reason given");
        try {
            ini.WriteInteger("Port", "COM", 3);
        } catch (const IniWriteError& e) {
            return std::string(e.what()) == "Unable to write to " + iniPath.string() ? std::string() : e.what();
        }
        return std::string("wrote");
    });
    EXPECT_EQ(fifo, "");
    EXPECT_TRUE(fs::is_fifo(iniPath));
    fs::remove(iniPath);

    // A link planted where a careless writer would put its temporary file.
    const fs::path victim = dir / "victim";
    WriteBytes(victim, Bytes{'k'});
    fs::create_symlink(victim, dir / "tavrelo.ini.tmp");
    WriteBytes(iniPath, Bytes{'[', 'P', 'o', 'r', 't', ']', '\n'});
    ini.WriteInteger("Port", "COM", 2);
    EXPECT_EQ(FileBytes(victim), Bytes{'k'});
    EXPECT_EQ(ini.ReadInteger("Port", "COM", 1), 2);

    // A folder that refuses new files, with a file the user may write.
    ASSERT_EQ(chown(iniPath.c_str(), test::UnprivilegedUid(), static_cast<gid_t>(-1)), 0);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    if (geteuid() != 0) fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
    const auto report = test::RunUnprivileged([&] {
        try {
            TIniFile(iniPath.string()).WriteInteger("Port", "COM", 4);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    });
    if (!report) {
        GTEST_SKIP() << "cannot run as an ordinary user here";
    }
    EXPECT_EQ(*report, "");
    EXPECT_EQ(ini.ReadInteger("Port", "COM", 1), 4);
}
