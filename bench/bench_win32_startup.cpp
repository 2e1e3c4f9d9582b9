// tavrelo.exe's size and its time from launch to a visible window: a copy
// of the program in a folder of its own is started RUNS times, and each run
// is timed from CreateProcess to the moment its main window is visible, then
// closed. Prints each figure and the median. Run it where the program runs:
// on Windows, or under Wine in a warmed prefix.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "win32/Unit1.h"
#include "tests/win32/WindowFinder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path exe = fs::path(self).parent_path() / "tavrelo.exe";
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const fs::path dir = fs::path(tmp) / ("tavrelo-startup-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    fs::copy_file(exe, dir / "tavrelo.exe", fs::copy_options::overwrite_existing);

    std::printf("tavrelo.exe: %.2f MB (%llu bytes; goal: at most 2 MB)\n",
                static_cast<double>(fs::file_size(exe)) / (1024.0 * 1024.0),
                static_cast<unsigned long long>(fs::file_size(exe)));
    std::vector<double> ms;
    for (int i = 0; i <= runs; ++i) {  // the first run warms the prefix and is not counted
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::wstring cmd = L"\"" + (dir / "tavrelo.exe").wstring() + L"\"";
        const auto t0 = Clock::now();
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
            std::printf("cannot start %s\n", (dir / "tavrelo.exe").string().c_str());
            return 1;
        }
        HWND window = nullptr;
        while (!window && Clock::now() - t0 < std::chrono::seconds(20)) {
            window = tavrelo::test::VisibleWindowOf(pi.dwProcessId, tavrelo::win32::kForm1Class);
            if (!window) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (window) PostMessageW(window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(pi.hProcess, 10000) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        if (!window) {
            std::printf("run %d: no window within 20 s\n", i);
            return 1;
        }
        if (i > 0) {
            ms.push_back(elapsed);
            std::printf("run %d: %.0f ms\n", i, elapsed);
        }
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    std::printf("launch to a visible window: median %.0f ms of %d runs, from %.0f to %.0f ms (goal: at most 300 ms)\n",
                median, runs, ms.front(), ms.back());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
