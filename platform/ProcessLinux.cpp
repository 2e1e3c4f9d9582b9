/*
 * Linux versions of the process facts, read from /proc, the environment and the password and group
 * databases. The stop handlers touch only two atomics, which StopSignal and StopSignalCount read
 * back, so those report 0 until CatchStopSignals has installed them. Waits learn of a stop through
 * EINTR, which is why StopCutsThisCall has nothing to do here.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tavrelo::platform {

// The kernel keeps /proc/self/exe as a link to the running binary; any failure to read it gives
// "".
std::string ExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string SystemErrorText(int native) { return std::strerror(native); }

std::string HostName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps its last byte zero, so the name ends even when
    // it was cut to fit.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string EnvironmentValue(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

std::string UserSettingsFolder(const std::string& name) {
    std::string small = name;
    // Going through unsigned char keeps bytes above 127 from reaching tolower as negative values.
    std::transform(small.begin(), small.end(), small.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only an absolute path counts, as the XDG base directory rules say.
    const std::string config = EnvironmentValue("XDG_CONFIG_HOME");
    if (!config.empty() && config.front() == '/') return (std::filesystem::path(config) / small).string();
    // An empty or relative HOME falls back to the password entry of the real user. Example:
    // XDG_CONFIG_HOME "cfg" is ignored, HOME "/home/ana" and name "Tavrelo" give
    // "/home/ana/.config/tavrelo".
    std::string home = EnvironmentValue("HOME");
    if (home.empty() || home.front() != '/') {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    if (home.empty()) return {};
    return (std::filesystem::path(home) / ".config" / small).string();
}

std::vector<DeviceUser> ProcessesUsingDevice(const std::string& path) {
    namespace fs = std::filesystem;
    std::vector<DeviceUser> users;
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return users;
    // A device node matches by device number, so another node for the same device, such as a link
    // under /dev/serial/by-id, still counts. A plain file matches by device and inode.
    const bool isDevice = S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode);
    const std::string self = std::to_string(getpid());
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        // Only numeric entries are processes; this program's own pid is skipped.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        std::error_code fdEc;
        // When a process's fd folder cannot be read, fdEc is set and the loop runs no times, so
        // that process is left out.
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fdEc)) {
            struct stat st {};
            // stat follows each fd link to the object it has open; a descriptor closed in the
            // meantime is skipped.
            if (stat(fd.path().c_str(), &st) != 0) continue;
            const bool same = isDevice ? (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && st.st_rdev == target.st_rdev
                                       : st.st_dev == target.st_dev && st.st_ino == target.st_ino;
            if (!same) continue;
            std::string name;
            // Reading with >> stops at whitespace, so a command name with a space keeps only its
            // first word.
            std::ifstream(proc.path() / "comm") >> name;
            users.push_back({std::stoi(pid), name.empty() ? "an unnamed process" : name});
            // One entry per process, however many descriptors it holds on the device.
            break;
        }
    }
    // Sorting by pid makes the order independent of the /proc listing.
    std::sort(users.begin(), users.end(), [](const DeviceUser& a, const DeviceUser& b) { return a.pid < b.pid; });
    return users;
}

std::string DeviceAccessHint(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    const group* g = getgrgid(st.st_gid);
    // No hint for group 0 or for a group with no permission bits, since joining it would not give
    // access.
    if (!g || st.st_gid == 0 || !(st.st_mode & S_IRWXG)) return {};
    const std::string name = g->gr_name;
    return "hint: " + path + " belongs to the group " + name + "; add your user to it (sudo usermod -aG " + name +
           " $USER) and log in again";
}

namespace {

std::atomic<int> gStopSignal{0};
std::atomic<int> gStopCount{0};

// Only two atomic operations, with no I/O or allocation.
extern "C" void OnStopSignal(int signo) {
    int none = 0;
    // Example: SIGINT then SIGTERM leaves StopSignal at 2 and StopSignalCount at 2.
    gStopSignal.compare_exchange_strong(none, signo);  // the first signal is the one that counts
    gStopCount.fetch_add(1);
}

}  // namespace

int GuardStandardStreams() {
    int closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD fails with EBADF only on a closed descriptor; any other result counts as open.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() gives the lowest free descriptor: this one.
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // Lower descriptors were filled on earlier turns, so open should return fd; any other
        // number is closed again. Example: with only 1 closed, /dev/null lands on 1 and the result
        // is 2.
        if (null != fd && null >= 0) close(null);
        closed |= 1 << fd;
    }
    return closed;
}

// Writes to a pipe with no reader then fail with EPIPE.
void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

// Linux terminals take the UTF-8 bytes as they are.
void UseUtf8Console() {}

void CatchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: waits see EINTR and check their deadline
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int StopSignal() { return gStopSignal.load(); }

int StopSignalCount() { return gStopCount.load(); }

// The write's own wait returns on EINTR, so there is nothing to register.
StopCutsThisCall::StopCutsThisCall() = default;
StopCutsThisCall::~StopCutsThisCall() = default;

}  // namespace tavrelo::platform
