// tavrelo.exe's size and its start-up, beside an empty window with the
// same manifest: each is started RUNS times, in turn, from copies in a
// folder of their own, and each run is timed from CreateProcess to the
// moment its main window is visible, and to the moment it answers input
// (WaitForInputIdle, then a message sent to the window comes back). Prints
// the medians and their ratio; the goal is an answering window within 1.3
// times the empty one's. Beside them a third: the empty window holding as
// many plain push buttons as the main window has controls, which tells
// what the system's own controls cost to make and draw with no logic
// behind them. Run it where the program runs: on Windows, or under Wine in
// a warmed prefix.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/WindowFinder.h"
#include "ui/Layout.h"
#include "win32/Unit1.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Times {
    std::vector<double> visible, answering;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One start of `exe` with `args`, whose main window has class `cls`.
// Returns false when no window came.
bool TimeOne(const fs::path& exe, const std::wstring& args, const wchar_t* cls, Times* into) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + exe.wstring() + L"\"" + (args.empty() ? L"" : L" " + args);
    const auto t0 = Clock::now();
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, exe.parent_path().c_str(), &si, &pi))
        return false;
    HWND window = nullptr;
    while (!window && Clock::now() - t0 < std::chrono::seconds(20)) {
        window = tavrelo::test::VisibleWindowOf(pi.dwProcessId, cls);
        if (!window) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double visible = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    double answering = 0;
    if (window) {
        WaitForInputIdle(pi.hProcess, 20000);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &result);
        answering = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(pi.hProcess, 10000) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (!window) return false;
    if (into) {
        into->visible.push_back(visible);
        into->answering.push_back(answering);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path bin = fs::path(self).parent_path();
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const fs::path dir = fs::path(tmp) / ("tavrelo-startup-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir / "program");
    fs::create_directories(dir / "empty");
    const fs::path program = dir / "program" / "tavrelo.exe", empty = dir / "empty" / "bench_win32_empty.exe";
    fs::copy_file(bin / "tavrelo.exe", program, fs::copy_options::overwrite_existing);
    fs::copy_file(bin / "bench_win32_empty.exe", empty, fs::copy_options::overwrite_existing);

    std::printf("tavrelo.exe: %.2f MB (%llu bytes; goal: at most 2 MB)\n",
                static_cast<double>(fs::file_size(program)) / (1024.0 * 1024.0),
                static_cast<unsigned long long>(fs::file_size(program)));
    // One run each first, to warm the prefix; then in turn, so that the
    // machine's load falls on both alike.
    const std::size_t controls = tavrelo::ui::MainWindowForm().controls.size();
    const std::wstring withControls = L"--controls " + std::to_wstring(controls);
    if (!TimeOne(program, L"", tavrelo::win32::kForm1Class, nullptr) || !TimeOne(empty, L"", L"TavreloEmpty", nullptr) ||
        !TimeOne(empty, withControls, L"TavreloEmpty", nullptr)) {
        std::printf("a window did not appear within 20 s\n");
        return 1;
    }
    Times tavrelo, blank, buttons;
    for (int i = 0; i < runs; ++i) {
        if (!TimeOne(program, L"", tavrelo::win32::kForm1Class, &tavrelo) || !TimeOne(empty, L"", L"TavreloEmpty", &blank) ||
            !TimeOne(empty, withControls, L"TavreloEmpty", &buttons)) {
            std::printf("run %d: a window did not appear within 20 s\n", i + 1);
            return 1;
        }
    }
    const double visible = Median(tavrelo.visible), answering = Median(tavrelo.answering);
    const double blankVisible = Median(blank.visible), blankAnswering = Median(blank.answering);
    const double buttonsVisible = Median(buttons.visible), buttonsAnswering = Median(buttons.answering);
    std::printf("launch to a visible window, median of %d: tavrelo.exe %.0f ms, an empty window %.0f ms, ratio %.2f; "
                "%zu plain buttons %.0f ms, ratio %.2f\n",
                runs, visible, blankVisible, visible / blankVisible, controls, buttonsVisible, buttonsVisible / blankVisible);
    std::printf("launch to a window that answers input, median of %d: tavrelo.exe %.0f ms, an empty window %.0f ms, "
                "ratio %.2f (goal: at most 1.3); %zu plain buttons %.0f ms, ratio %.2f\n",
                runs, answering, blankAnswering, answering / blankAnswering, controls, buttonsAnswering,
                buttonsAnswering / blankAnswering);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
