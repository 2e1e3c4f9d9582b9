#include <windows.h>

#include "platform/Process.h"

#include <atomic>
#include <mutex>
#include <set>

namespace tavrelo::platform {

std::string ExecutablePath() {
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return n == 0 || n == sizeof buf ? std::string() : std::string(buf, n);
}

std::string EnvironmentValue(const std::string& name) {
    char buf[32768];
    const DWORD n = GetEnvironmentVariableA(name.c_str(), buf, sizeof buf);
    return n == 0 || n >= sizeof buf ? std::string() : std::string(buf, n);
}

std::string UserSettingsFolder(const std::string& name) {
    const std::string appData = EnvironmentValue("APPDATA");
    if (appData.empty()) return {};
    return appData + "\\" + name;
}

std::string SystemErrorText(int native) {
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(native), 0, buf, sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    if (n == 0) return "Windows error " + std::to_string(native);
    return std::string(buf, n);
}

// Windows keeps no list of who holds a port that a program can read
// without administrator rights; a busy port is reported as busy.
std::vector<DeviceUser> ProcessesUsingDevice(const std::string&) { return {}; }

std::string DeviceAccessHint(const std::string&) { return {}; }

namespace {

std::atomic<int> gStopSignal{0};
std::atomic<int> gStopCount{0};

// The threads in a write that a stop signal cuts short.
std::mutex gCutMutex;
std::set<HANDLE>& CutThreads() {
    static std::set<HANDLE> threads;
    return threads;
}

void Stop(int signal) {
    int none = 0;
    gStopSignal.compare_exchange_strong(none, signal);  // the first signal is the one that counts
    gStopCount.fetch_add(1);
    std::lock_guard lock(gCutMutex);
    for (HANDLE thread : CutThreads()) CancelSynchronousIo(thread);
}

BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT: Stop(2); return TRUE;      // as SIGINT
        case CTRL_BREAK_EVENT: Stop(15); return TRUE; // as SIGTERM
        default: return FALSE;
    }
}

}  // namespace

int GuardStandardStreams() { return 0; }

void IgnoreBrokenPipe() {}

void CatchStopSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

int StopSignal() { return gStopSignal.load(); }

int StopSignalCount() { return gStopCount.load(); }

StopCutsThisCall::StopCutsThisCall() {
    HANDLE thread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, THREAD_TERMINATE, FALSE,
                         0))
        return;
    thread_ = thread;
    std::lock_guard lock(gCutMutex);
    CutThreads().insert(thread);
}

StopCutsThisCall::~StopCutsThisCall() {
    if (!thread_) return;
    {
        std::lock_guard lock(gCutMutex);
        CutThreads().erase(static_cast<HANDLE>(thread_));
    }
    CloseHandle(static_cast<HANDLE>(thread_));
}

}  // namespace tavrelo::platform
