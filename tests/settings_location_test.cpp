// Where the settings live: beside a portable copy, in the user's own folder
// for an installed one, whatever the program's folder allows, and the
// user's folder by the environment.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/Process.h"
#include "settings/Locations.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

using namespace tavrelo;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the scope (nullopt: unsets it).
class Env {
public:
    // The previous value, or its absence, is saved before the change so the destructor can put
    // back exactly that.
    Env(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~Env() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Kept as a pointer, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(SettingsLocation, APortableCopyKeepsThemBesideItselfAnInstalledOneInTheUsersFolder) {
    test::TempDir temp{"tavrelo-where-"};
    const fs::path writable = temp.Path() / "writable", readOnly = temp.Path() / "read-only";
    fs::create_directories(writable);
    fs::create_directories(readOnly);
    // Owner read and execute only: the folder can be entered but no file can be made in it. The
    // permissions are restored at the end so the temporary folder can be removed.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string user = "/home/user/.config/tavrelo";
    struct Case {
        const char* what;
        fs::path exe;
        std::string install;
        bool marked;
        std::string userFolder;
        std::string expected;
    };
    // Expected: a copy outside the install folder, or with none given, keeps settings beside
    // itself, writable or not; one in the install folder, even spelled with "." and a trailing
    // separator, or one marked installed, uses the user folder unless that folder is empty, when
    // it falls back to the program's folder.
    const Case cases[] = {
        {"a copy in a writable folder", writable / "tavrelo", "/usr/bin", false, user, writable.string()},
        {"a copy in a read-only folder", readOnly / "tavrelo", "/usr/bin", false, user, readOnly.string()},
        {"no install folder known", writable / "tavrelo", "", false, user, writable.string()},
        {"installed in a writable folder", writable / "tavrelo", writable.string(), false, user, user},
        {"installed in a read-only folder", readOnly / "tavrelo", readOnly.string(), false, user, user},
        {"the install folder written another way", writable / "tavrelo", (writable / "." / "").string(), false, user,
         user},
        {"marked as installed", readOnly / "tavrelo-cli", "/usr/bin", true, user, user},
        {"installed, but no user folder can be told", writable / "tavrelo", writable.string(), false, "",
         writable.string()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsFolderFor(c.exe.string(), c.install, c.marked, c.userFolder), c.expected) << c.what;
    fs::permissions(readOnly, fs::perms::owner_all);
}

TEST(SettingsLocation, TheUsersFolderFollowsTheEnvironment) {
    // Read before any Env changes HOME; it is the expected base when HOME is unset.
    const std::string passwdHome = getpwuid(getuid())->pw_dir;
    struct Case {
        const char* what;
        std::optional<std::string> xdg, home;
        std::string expected;
    };
    // The application name "Tavrelo" comes out as "tavrelo"; only an absolute, non-empty
    // XDG_CONFIG_HOME replaces HOME/.config.
    const Case cases[] = {
        {"XDG_CONFIG_HOME", "/srv/cfg", "/home/u", "/srv/cfg/tavrelo"},
        {"a relative XDG_CONFIG_HOME does not count", "cfg", "/home/u", "/home/u/.config/tavrelo"},
        {"an empty XDG_CONFIG_HOME does not count", "", "/home/u", "/home/u/.config/tavrelo"},
        {"HOME alone", std::nullopt, "/home/u", "/home/u/.config/tavrelo"},
        {"no HOME: the user's own from the system", std::nullopt, std::nullopt, passwdHome + "/.config/tavrelo"},
        {"root is a user like any", std::nullopt, "/root", "/root/.config/tavrelo"},
    };
    for (const auto& c : cases) {
        // Both guards live for one iteration and are destroyed in reverse order, restoring the
        // real environment before the next case.
        Env xdg("XDG_CONFIG_HOME", c.xdg);
        Env home("HOME", c.home);
        EXPECT_EQ(platform::UserSettingsFolder("Tavrelo"), c.expected) << c.what;
    }
}

// The tool runs as a separate process and inherits XDG_CONFIG_HOME from the Env guard, so its user
// folder is config/tavrelo.
TEST(SettingsLocation, TheToolSaysWhereItKeepsThemAndReadsThemThere) {
    // A copy of the tool beside the installer's mark, with its INI file in
    // the user's folder: that is the one it reads.
    test::TempDir temp{"tavrelo-where-"};
    const fs::path program = temp.Path() / "program", config = temp.Path() / "config";
    fs::create_directories(program);
    // TAVRELO_BIN_DIR is a compile definition naming where the built programs are; the copy sits
    // in a folder without the installed marker.
    fs::copy_file(TAVRELO_BIN_DIR "/tavrelo-cli", program / "tavrelo-cli");
    std::ofstream(program / "tavrelo.ini") << "[Devices]\nCOM1=/beside/the/program\n";
    fs::create_directories(config / "tavrelo");
    std::ofstream(config / "tavrelo" / "tavrelo.ini") << "[Devices]\nCOM1=/in/the/users/folder\n";
    Env xdg("XDG_CONFIG_HOME", config.string());

    test::ProcessResult r = test::RunProgram({(program / "tavrelo-cli").string(), "ports"});
    EXPECT_NE(r.out.find("Settings (portable: beside the program): " + program.string()), std::string::npos) << r.out;
    // Without the marker the copy is portable and reads the INI file beside itself, ignoring the
    // one in the user folder.
    EXPECT_NE(r.out.find("COM1 = /beside/the/program"), std::string::npos) << r.out;

    // An empty marker file beside the program is enough to switch the next run to the user folder
    // and its INI file.
    std::ofstream(program / kInstalledMarker) << "";
    r = test::RunProgram({(program / "tavrelo-cli").string(), "ports"});
    EXPECT_NE(r.out.find("Settings (installed: the user's own folder): " + (config / "tavrelo").string()),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("COM1 = /in/the/users/folder"), std::string::npos) << r.out;
}
