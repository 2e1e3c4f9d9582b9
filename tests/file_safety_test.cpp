// Files as they are found on real machines: links planted beside them,
// FIFOs and folders where a file should be, read-only files and folders,
// a disk that fills up halfway. Permissions are checked as an ordinary
// user, since root passes them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "settings/SettingsFile.h"
#include "platform/FileSystem.h"
#include "settings/IniFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

using namespace tavrelo;
using namespace tavrelo::platform;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// An unreadable or missing file gives an empty vector, because the stream then yields nothing.
Bytes FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Creates the file, or truncates an existing one, and writes all the bytes.
void WriteBytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Byte i is 0xA0 + i, wrapping modulo 256. For example, Pattern(100) ends with 0x03, since 0xA0 +
// 99 = 0x103. Because the bytes differ from one offset to the next, a prefix comparison shows any
// shift or overwrite.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(0xA0 + i);
    return b;
}

// Keeps the permission bits together with the setuid, setgid and sticky bits. If stat fails, the
// zeroed struct yields 0.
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
        // The default action of SIGALRM ends the child, and the parent then sees a signal instead
        // of a report.
        alarm(static_cast<unsigned>(seconds));
        // The preparation runs only in the child, so rlimits, namespaces and identity changes
        // never touch the test process.
        if (prepare) prepare();
        const std::string what = piece();
        if (!what.empty() && write(fds[1], what.data(), what.size()) < 0) _exit(2);
        // _exit skips the exit handlers and test-framework teardown that the forked copy
        // inherited.
        _exit(0);
    }
    // Closing its own write end lets the parent's read see end-of-file once the child exits.
    close(fds[1]);
    std::string what;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) what.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child, so that its status can tell a normal exit from death by signal.
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "the child was stopped by signal " + std::to_string(WTERMSIG(status)) + " (it blocked)";
    return what;
}

// Runs `child(0)` and `child(1)` in two processes let go at the same
// moment, and returns whether both returned true.
bool TwoAtOnce(const std::function<bool(int)>& child) {
    // The pipe is a start gate: no byte is ever written, and closing every write end releases all
    // readers at once.
    int go[2];
    if (pipe(go) != 0) return false;
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            // Each child drops its inherited write end; otherwise its own copy would keep the gate
            // from ever reaching end-of-file.
            close(go[1]);
            char c;
            while (read(go[0], &c, 1) > 0) {
            }
            _exit(child(i) ? 0 : 1);
        }
    }
    close(go[0]);
    // Once the children have closed their copies, the parent holds the last write ends, so closing
    // them gives both children end-of-file together.
    close(go[1]);  // both start now
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child counts as passing only when it exited normally with code 0; death by signal
        // counts as failure.
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// What a settings-file call raised, or "" when it raised nothing.
std::string Raised(const std::function<void()>& call) {
    // Only SettingsFileError is caught, so any other exception still escapes to the test.
    try {
        call();
    } catch (const SettingsFileError& e) {
        return e.what();
    }
    return "";
}

// Each test points the settings folder at a fresh temporary directory, and QZSetup.top inside it
// is the file under test.
class FileSafety : public ::testing::Test {
protected:
    void SetUp() override {
        SetSettingsFolder(dir.string());
        path = dir / "QZSetup.top";
    }
    void TearDown() override { SetSettingsFolder(""); }
    test::TempDir temp{"tavrelo-files-"};
    // temp is declared first, so it is constructed before dir reads its path.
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
        // remove_all also clears a folder that the previous case left behind.
        fs::remove_all(path);
        c.make(path);
        // Run in a child because opening a FIFO can block forever; a hang then shows as a signal
        // after 10 s.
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
        // symlink_status does not follow a link, so this checks that the object at the path was
        // not swapped for a regular file.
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
        // The FIFO or folder must still be there after the refused replacement.
        EXPECT_EQ(fifo ? fs::is_fifo(path) : fs::is_directory(path), true) << fifo;
    }
}

TEST_F(FileSafety, ARegularFileReadsUpToTheLimitAsked) {
    WriteBytes(path, Pattern(100));
    std::string data;
    FileFailure f;
    // The limit of 80 returns the first 80 bytes of the 100-byte file; the next call, without a
    // limit, returns all 100.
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
    // The settings file keeps its 80 bytes; only the written slot changes.
    ASSERT_EQ(after.size(), 80u);
    // Slot 7 of four-byte values starts at offset 7 × 4 = 28.
    EXPECT_EQ(Bytes(after.begin() + 28, after.begin() + 32), (Bytes{0x00, 0x00, 0x80, 0x3F}));
    // Nothing of ours is left beside it.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        // Links are allowed to remain because the test planted them itself.
        EXPECT_TRUE(n == "QZSetup.top" || n == ".QZSetup.top.lock" || n == "victim" || fs::is_symlink(e.symlink_status()))
            << n;
    }
}

TEST_F(FileSafety, AReplacedFileKeepsItsPermissionsAndItsOwner) {
    WriteBytes(path, Pattern(80));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const bool root = geteuid() == 0;
    // Only root can give the file away; it then checks that the replacement keeps the owner and
    // group as well as the mode.
    if (root) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    WriteSetting(7, 1.0f);
    // The owner's read and write plus the group's read make 0640, carried over from the old file.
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
    // 0666 with umask 022 removed gives 0644.
    EXPECT_EQ(ModeOf(path), 0644u);
}

TEST_F(FileSafety, AWritableFileInAFolderThatRefusesNewFilesIsRewrittenInPlace) {
    WriteBytes(path, Pattern(100));
    // The unprivileged user gets ownership of the file, while its group stays as it was (-1).
    ASSERT_EQ(chown(path.c_str(), test::UnprivilegedUid(), static_cast<gid_t>(-1)), 0);
    // The folder becomes 0755, so only its owner may add files to it.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    // When not root, the owner loses write permission on the folder as well, so that no one can
    // create a temporary file there.
    if (geteuid() != 0) fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
    // An empty result means the code could not switch to an ordinary user, and the test is
    // skipped.
    const auto report = test::RunUnprivileged([] { return Raised([] { WriteSetting(7, 1.0f); }); });
    if (!report) {
        GTEST_SKIP() << "cannot run as an ordinary user here";
    }
    EXPECT_EQ(*report, "");
    const Bytes after = FileBytes(path);
    ASSERT_EQ(after.size(), 80u);  // cut to 80 bytes, as a replacement would be
    EXPECT_EQ(Bytes(after.begin() + 28, after.begin() + 32), (Bytes{0x00, 0x00, 0x80, 0x3F}));
    // The first 28 bytes, before slot 7, are unchanged from the pattern.
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 28), Bytes(Pattern(28)));
}

// The folder lets anyone create files, so a rename-based replacement would be possible; the file's
// own permissions must still refuse the write.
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
        // Gives the folder all permission bits (0777).
        fs::permissions(dir, fs::perms::all);  // the folder lets anyone make files
        if (c.ownedByUser) {
            ASSERT_EQ(chown(path.c_str(), test::UnprivilegedUid(), static_cast<gid_t>(-1)), 0);
        }
        // GTEST_SKIP leaves the whole test, so without root the second case is never run.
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
            // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing
            // the child.
            signal(SIGXFSZ, SIG_IGN);
            // A limit of 40 bytes is half of the 80-byte file, so the new contents cannot be
            // written in full.
            const rlimit limit{40, 40};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    // A non-empty report means the call raised an error rather than claiming success.
    EXPECT_NE(report, "");
    EXPECT_EQ(FileBytes(path), Pattern(80));
    // No temporary file is left behind, only the settings file and its lock.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "QZSetup.top" || n == ".QZSetup.top.lock") << n;
    }
}

TEST_F(FileSafety, TheIniFileHasTheSameSafety) {
    const fs::path iniPath = dir / "tavrelo.ini";
    TIniFile ini(iniPath.string());

    // A FIFO in its place: read as missing, with the reason; never written.
    ASSERT_EQ(mkfifo(iniPath.c_str(), 0666), 0);
    // Run in a child because opening the FIFO could block; the default 1 must come back as the
    // value read.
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
    // The link sits at the name where a careless writer would put its temporary file.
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
            // A new TIniFile reads the file afresh inside the unprivileged process.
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
    // The parent's object sees the 4 that the unprivileged process wrote.
    EXPECT_EQ(ini.ReadInteger("Port", "COM", 1), 4);
}

TEST_F(FileSafety, ALinkIsWrittenThroughAsEditorsDoWhenItMay) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& link)> make;  // makes the link (and what it leads to)
        FileErrorCode expected;                          // None: written through
        const char* target;                              // what the link leads to, relative to the folder
    };
    const Case cases[] = {
        {"a link to a regular file", [](const fs::path& l) { fs::create_symlink("real.json", l); }, FileErrorCode::None,
         "real.json"},
        {"a link to a link to a file in another folder",
         [](const fs::path& l) {
             fs::create_directory(l.parent_path() / "synced");
             fs::create_symlink("synced/real.json", l.parent_path() / "middle");
             // The link leads to middle by an absolute path, and middle leads on to
             // synced/real.json by a relative one: two hops into another folder.
             fs::create_symlink(l.parent_path() / "middle", l);
         },
         FileErrorCode::None, "synced/real.json"},
        {"a link to a FIFO", [](const fs::path& l) {
             mkfifo((l.parent_path() / "real.json").c_str(), 0666);
             fs::create_symlink("real.json", l);
         },
         FileErrorCode::NotRegular, nullptr},
        {"a link to a device", [](const fs::path& l) { fs::create_symlink("/dev/null", l); }, FileErrorCode::NotRegular,
         nullptr},
        {"a link of another user", [](const fs::path& l) {
             fs::create_symlink("real.json", l);
             // lchown fails without root; that case is then passed over by the continue below.
             if (lchown(l.c_str(), 65534, 65534) != 0) {
                 // not root: the case is passed over below
             }
         },
         FileErrorCode::AccessDenied, nullptr},
    };
    for (const auto& c : cases) {
        test::TempDir folder("tavrelo-links-");
        const fs::path link = folder.Path() / "site.json";
        c.make(link);
        // Targets are written after the links are made; the FIFO and device cases have no target
        // to fill.
        if (c.target && std::string(c.target) == "synced/real.json") WriteBytes(folder.Path() / c.target, Bytes{'o'});
        if (c.target && std::string(c.target) == "real.json") WriteBytes(folder.Path() / c.target, Bytes{'o'});
        if (c.expected == FileErrorCode::AccessDenied) {
            if (geteuid() != 0) continue;  // only root can give a link away
            // The target of another user's link exists, so any write through that link would show.
            WriteBytes(folder.Path() / "real.json", Bytes{'o'});
        }
        FileFailure f;
        const bool ok = ReplaceFileAtomically(link.string(), "new", 3, f);
        EXPECT_EQ(ok, c.expected == FileErrorCode::None) << c.what << ": " << f.text;
        if (!ok) {
            EXPECT_EQ(f.code, c.expected) << c.what << ": " << f.text;
        }
        // In every case the link itself stays a link, whether the write went through it or was
        // refused.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << c.what << ": the link was replaced";
        if (c.target) {
            EXPECT_EQ(FileBytes(folder.Path() / c.target), (Bytes{'n', 'e', 'w'})) << c.what;
        }
        if (c.expected == FileErrorCode::AccessDenied) {
            EXPECT_EQ(FileBytes(folder.Path() / "real.json"), Bytes{'o'}) << c.what;
        }
        // Nothing of ours is left in either folder but the file and its lock.
        for (const auto& e : fs::recursive_directory_iterator(folder.Path())) {
            const std::string n = e.path().filename().string();
            EXPECT_EQ(n.rfind(".tavrelo-", 0), std::string::npos) << c.what << ": " << n;
        }
    }
}

TEST_F(FileSafety, ALongFileNameIsWrittenWithAShortTemporaryName) {
    // The name is 245 + 5 = 250 characters, so a temporary or lock name built by adding a suffix
    // would pass the usual 255-byte name limit.
    const fs::path file = dir / (std::string(245, 'n') + ".json");
    FileFailure f;
    ASSERT_TRUE(ReplaceFileAtomically(file.string(), "{}", 2, f)) << f.text;
    // Its lock file would be a name too long: it gets a short one.
    ASSERT_TRUE(UpdateFileLocked(
        file.string(), 100,
        [](const std::string* current, std::string& updated, FileFailure&) {
            // current is null when there is no file yet; here it holds "{}", so the update writes
            // "{}\n".
            updated = current ? *current + "\n" : "";
            return true;
        },
        f))
        << f.text;
    EXPECT_EQ(FileBytes(file), (Bytes{'{', '}', '\n'}));
}

TEST_F(FileSafety, TwoWritersAtOnceKeepBothTheirChanges) {
    // The real case: two windows on two adapters, each writing its own key
    // of one INI file and its own slot of QZSetup.top at the same moment.
    constexpr int kTrials = 200;
    int lostKeys = 0, lostSlots = 0;
    const fs::path iniPath = dir / "tavrelo.ini";
    for (int trial = 0; trial < kTrials; ++trial) {
        // Every trial starts from the same INI text and a zeroed 80-byte settings file.
        test::WriteText(iniPath, "[Port]\nCOM=1\n");
        WriteBytes(path, Bytes(80, 0));
        EXPECT_TRUE(TwoAtOnce([&](int i) {
            try {
                // Process 0 writes COM1=1 and slot 3 = 1.0; process 1 writes COM2=2 and slot 7 =
                // 2.0. A lost update would drop one of each pair.
                TIniFile(iniPath.string()).WriteInteger("Devices", i == 0 ? "COM1" : "COM2", i + 1);
                WriteSetting(i == 0 ? 3 : 7, static_cast<float>(i + 1));
            } catch (...) {
                return false;
            }
            return true;
        })) << "trial " << trial;
        const TIniFile ini(iniPath.string());
        // A trial counts as losing a key when either process's key is missing afterwards.
        if (ini.ReadInteger("Devices", "COM1", 0) != 1 || ini.ReadInteger("Devices", "COM2", 0) != 2) ++lostKeys;
        float a = 0, b = 0;
        ReadSetting(3, a);
        ReadSetting(7, b);
        if (a != 1.0f || b != 2.0f) ++lostSlots;
    }
    EXPECT_EQ(lostKeys, 0) << "of " << kTrials;
    EXPECT_EQ(lostSlots, 0) << "of " << kTrials;
}

TEST_F(FileSafety, AWriterWaitsForAnotherOnlySoLong) {
    const fs::path iniPath = dir / "tavrelo.ini";
    test::WriteText(iniPath, "[Port]\nCOM=1\n");
    // Another writer holds the lock and does not let go.
    const int held = open((dir / ".tavrelo.ini.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    TIniFile ini(iniPath.string());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(ini.WriteInteger("Port", "COM", 3), IniWriteError);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The writer gives up after about two seconds instead of waiting forever; the upper bound
    // catches a wait that is far too long.
    EXPECT_GE(ms, 1900.0);
    EXPECT_LT(ms, 6000.0);
    // The failed write leaves the file byte for byte as it was.
    EXPECT_EQ(test::FileText(iniPath), "[Port]\nCOM=1\n");
    close(held);
    // Once the lock is released, the same write goes through.
    ini.WriteInteger("Port", "COM", 3);
    EXPECT_EQ(ini.ReadInteger("Port", "COM", 1), 3);
}

TEST_F(FileSafety, AFullDiskFailsAnInPlaceRewriteBeforeAByteChanges) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, for a small file system in a mount namespace of its own";
    }
    // A folder the user may not write to, on a file system that is full,
    // holding an INI file the user may write: the rewrite in place is the
    // only way, and the new contents need room the disk does not have.
    const fs::path mount = dir / "small";
    fs::create_directory(mount);
    const fs::path folder = mount / "settings", iniPath = folder / "tavrelo.ini";
    const std::string before = "[Port]\nCOM=1\n\n[Position]\nLeft=10\nTop=20\n";
    // Static, so that the captureless skip lambda can set it; the preparation runs before the
    // piece in the same child, which then reads it.
    static std::string skipped;
    const std::string report = InChild(
        20,
        [&] {
            if (!skipped.empty()) return "SKIP " + skipped;
            try {
                // 16384 bytes cannot fit on the filled 64k file system, so the rewrite in place
                // must fail.
                TIniFile(iniPath.string()).WriteString("Devices", "COM2", std::string(16384, 'x'));
                return std::string("the write succeeded on a full disk");
            } catch (const IniWriteError&) {
            }
            const std::string after = test::FileText(iniPath);
            return after == before ? std::string() : "the file changed to " + std::to_string(after.size()) + " bytes";
        },
        [&] {
            auto skip = [](const std::string& why) { skipped = why + ": " + std::strerror(errno); };
            // A private mount namespace keeps the tmpfs inside the child, and it disappears when
            // the child exits.
            if (unshare(CLONE_NEWNS) != 0) return skip("unshare");
            // Private propagation stops the mount below from spreading to the host's namespace.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return skip("private mounts");
            if (::mount("tavrelo-test", mount.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) return skip("tmpfs");
            fs::create_directory(folder);
            test::WriteText(iniPath, before);
            // The new owner may write the file, while the root-owned 0755 folder refuses new files
            // to that user.
            if (chown(iniPath.c_str(), 65534, 65534) != 0) return skip("chown");
            // Fill what is left, page by page.
            const int filler = open((mount / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
            const std::string page(4096, 'f');
            while (write(filler, page.data(), page.size()) > 0) {
            }
            close(filler);
            // Supplementary groups are dropped first, while the child still has the right to do
            // so, and then the group and the user are switched.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return skip("setuid");
        });
    // A report beginning with "SKIP " came from the preparation and becomes a skip, not a failure.
    if (report.rfind("SKIP ", 0) == 0) {
        GTEST_SKIP() << report.substr(5);
    }
    EXPECT_EQ(report, "");
}

TEST_F(FileSafety, LinesAppendedByTwoProcessesAtOnceStayWhole) {
    // Two stations logging to one record: long lines, so that a write
    // another could cut into would show.
    constexpr int kLines = 300;
    const fs::path record = dir / "record.jsonl";
    EXPECT_TRUE(TwoAtOnce([&](int i) {
        // A 3000-character line plus its newline, all 'a' in process 0 and all 'b' in process 1.
        const std::string line = std::string(3000, static_cast<char>('a' + i)) + "\n";
        for (int n = 0; n < kLines; ++n) {
            FileFailure failure;
            if (!AppendLine(record.string(), line, false, failure)) return false;
        }
        return true;
    }));
    std::ifstream in(record);
    int count[2] = {0, 0};
    for (std::string line; std::getline(in, line);) {
        ASSERT_EQ(line.size(), 3000u);
        // A line that mixes both letters would mean one append was cut into by the other.
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "a line with another cut into it";
        ++count[line[0] - 'a'];
    }
    // Each process must have exactly 300 whole lines in the file.
    EXPECT_EQ(count[0], kLines);
    EXPECT_EQ(count[1], kLines);
}

TEST_F(FileSafety, AnAppendGoesWhereAWriteMayGoAndNowhereElse) {
    test::WriteText(dir / "target.jsonl", "{}\n");
    fs::create_symlink(dir / "target.jsonl", dir / "link.jsonl");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    FileFailure failure;
    // Through a link of this user's own: to the file it leads to.
    EXPECT_TRUE(AppendLine((dir / "link.jsonl").string(), "{\"a\":1}\n", true, failure)) << failure.text;
    EXPECT_EQ(test::FileText(dir / "target.jsonl"), "{}\n{\"a\":1}\n");
    EXPECT_TRUE(fs::is_symlink(dir / "link.jsonl"));
    // A FIFO or a folder: refused, never waited on.
    const std::string what = InChild(5, [&] {
        FileFailure f;
        if (AppendLine((dir / "fifo").string(), "x\n", false, f)) return std::string("a FIFO took a line");
        if (f.code != FileErrorCode::NotRegular) return "a FIFO: " + f.text;
        // The folder is refused too, although its failure code is not checked.
        if (AppendLine(dir.string(), "x\n", false, f)) return std::string("a folder took a line");
        return std::string();
    });
    EXPECT_EQ(what, "");
}
