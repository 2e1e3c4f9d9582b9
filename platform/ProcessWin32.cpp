/*
 * Windows versions of the process facts, converting between UTF-8 and UTF-16 at each system call.
 * The console control handler runs on a thread of its own: it records the stop in two atomics and,
 * under gCutMutex, cancels the synchronous I/O of every thread that a live StopCutsThisCall has
 * registered. UseUtf8Console swaps the stream buffers of std::cout and std::cerr, so output
 * written before it is called goes through the original buffers.
 */
#include <windows.h>

#include "platform/Process.h"
#include "platform/Unicode.h"

#include <atomic>
#include <iostream>
#include <streambuf>
#include <string>
#include <mutex>
#include <set>

namespace tavrelo::platform {

// GetModuleFileNameW returns the buffer size when it has to cut the path, so n below the size
// means the whole path. The buffer doubles from MAX_PATH and gives up at 32768 characters.
std::string ExecutablePath() {
    // The buffer grows until the whole path fits: a folder may be deep.
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return Utf8FromWide(std::wstring_view(buf.data(), n));
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

std::string EnvironmentValue(const std::string& name) {
    const std::wstring wide = WideFromUtf8(name);
    // Without a buffer, the call returns the size needed, counting the terminator; 0 means the
    // variable is not set.
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring buf(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), buf.data(), size);
    // The second call returns the length without the terminator. A value that grew between the two
    // calls gives n >= size, and then "".
    if (n == 0 || n >= size) return {};
    return Utf8FromWide(std::wstring_view(buf.data(), n));
}

std::string UserSettingsFolder(const std::string& name) {
    const std::string appData = EnvironmentValue("APPDATA");
    if (appData.empty()) return {};
    // Unlike on Linux, the name keeps its case.
    return appData + "\\" + name;
}

std::string HostName() {
    wchar_t name[256] = {};
    // The size is in characters and leaves room for the terminator; on success it holds the length
    // written.
    DWORD size = 255;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return Utf8FromWide(std::wstring(name, size));
}

std::string SystemErrorText(int native) {
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(native), 0, buf, 512, nullptr);
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ' || buf[n - 1] == L'.')) --n;
    // An empty message, or one made only of trailing characters, falls back to the number.
    if (n == 0) return "Windows error " + std::to_string(native);
    return Utf8FromWide(std::wstring_view(buf, n));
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
// As a function-local static, the set is built on first use, whatever the order of static
// initialization.
std::set<HANDLE>& CutThreads() {
    static std::set<HANDLE> threads;
    return threads;
}

void Stop(int signal) {
    int none = 0;
    gStopSignal.compare_exchange_strong(none, signal);  // the first signal is the one that counts
    gStopCount.fetch_add(1);
    // Holding the lock while cancelling keeps a StopCutsThisCall destructor from closing a handle
    // that is in use here.
    std::lock_guard lock(gCutMutex);
    for (HANDLE thread : CutThreads()) CancelSynchronousIo(thread);
}

BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT: Stop(2); return TRUE;      // as SIGINT
        case CTRL_BREAK_EVENT: Stop(15); return TRUE; // as SIGTERM
        // FALSE passes close, logoff and shutdown events on to the next handler.
        default: return FALSE;
    }
}

}  // namespace

int GuardStandardStreams() { return 0; }

void IgnoreBrokenPipe() {}

namespace {

// A console stream: UTF-8 in, UTF-16 to the console. A character split
// between two writes waits for its last bytes.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        // EOF is answered as success and writes nothing.
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        pending_ += traits_type::to_char_type(c);
        // A single character is sent on at each line end, or with the buffer's next sync.
        if (c == '\n' && !Flush()) return traits_type::eof();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        // Any line end in the new text flushes everything whole. Returning 0 on a failed write
        // makes the stream mark itself bad.
        if (pending_.find('\n') != std::string::npos && !Flush()) return 0;
        return n;
    }
    int sync() override { return Flush() ? 0 : -1; }

private:
    // Walks back over up to four continuation bytes (10xxxxxx) to the lead byte and keeps an
    // unfinished character for the next write. Example: pending "a" followed by E2 82 (two of the
    // three bytes of €) gives back 1, and lead E2 needs 3, which is more than 2. So cut drops two
    // bytes, "a" is written and E2 82 wait. When every byte is a continuation byte, all of them
    // are sent.
    bool Flush() {
        // Up to the last whole character.
        std::size_t cut = pending_.size();
        std::size_t back = 0;
        while (back < 4 && back < cut && (static_cast<unsigned char>(pending_[cut - 1 - back]) & 0xC0) == 0x80) ++back;
        if (back < cut) {
            const auto lead = static_cast<unsigned char>(pending_[cut - 1 - back]);
            const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (need > back + 1) cut -= back + 1;
        }
        const std::wstring wide = WideFromUtf8(std::string_view(pending_).substr(0, cut));
        pending_.erase(0, cut);
        DWORD written = 0;
        // An empty conversion counts as success without calling the console.
        return wide.empty() || WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    }

    HANDLE console_;
    std::string pending_;
};

}  // namespace

void UseUtf8Console() {
    DWORD mode = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    // GetConsoleMode fails on a pipe or a file, so those keep the original buffer and get the
    // UTF-8 bytes as they are.
    if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
        // Static buffers outlive std::cout and std::cerr, so neither is ever left pointing at a
        // destroyed buffer.
        static ConsoleBuffer buffer(out);
        std::cout.rdbuf(&buffer);
    }
    if (err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode)) {
        static ConsoleBuffer buffer(err);
        std::cerr.rdbuf(&buffer);
    }
}

void CatchStopSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

int StopSignal() { return gStopSignal.load(); }

int StopSignalCount() { return gStopCount.load(); }

StopCutsThisCall::StopCutsThisCall() {
    HANDLE thread = nullptr;
    // GetCurrentThread gives a pseudo-handle that stands for whichever thread uses it, so a real
    // handle is duplicated for the handler thread. THREAD_TERMINATE is the access
    // CancelSynchronousIo needs. If duplication fails, thread_ stays null and nothing is
    // registered.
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
        // The handle leaves the set before it is closed, so the handler never cancels through a
        // closed handle.
        CutThreads().erase(static_cast<HANDLE>(thread_));
    }
    CloseHandle(static_cast<HANDLE>(thread_));
}

}  // namespace tavrelo::platform
