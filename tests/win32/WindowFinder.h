// Finding a program's windows from outside it, as a driver or a benchmark
// does: by the process, the window class and the caption.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <string>

namespace tavrelo::test {

// A visible top-level window of process `pid` (0: any process) with class
// `cls` and, when `title` is given, that caption; nullptr when there is none
// now. Reads captions with WM_GETTEXT, which crosses processes.
inline HWND VisibleWindowOf(DWORD pid, const wchar_t* cls, const wchar_t* title = nullptr) {
    struct Search {
        DWORD pid;
        const wchar_t* cls;
        const wchar_t* title;
        HWND found;
    } search{pid, cls, title, nullptr};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(h, &owner);
            wchar_t name[64] = {};
            GetClassNameW(h, name, 64);
            if ((s->pid != 0 && owner != s->pid) || std::wstring(name) != s->cls || !IsWindowVisible(h)) return TRUE;
            if (s->title) {
                wchar_t caption[256] = {};
                SendMessageTimeoutW(h, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(caption), SMTO_NORMAL, 5000, nullptr);
                if (std::wstring(caption) != s->title) return TRUE;
            }
            s->found = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace tavrelo::test
