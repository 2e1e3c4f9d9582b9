// An empty window with tavrelo.exe's manifest: what any program of this
// kind costs to start, beside which bench_win32_startup times tavrelo.exe.
// With `--controls N` it holds N plain push buttons in the dialog font as
// well: what N of the system's own controls cost to make and draw, with no
// logic behind them, so that the figures tell the program's own cost from
// the controls' own.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <cwchar>

namespace {

// The N of `--controls N` on the command line, 0 without it. Read by hand:
// the shell's parser would load a library the empty window must not pay for.
int ControlsAsked() {
    const wchar_t* at = std::wcsstr(GetCommandLineW(), L"--controls ");
    const int n = at ? static_cast<int>(std::wcstol(at + 11, nullptr, 10)) : 0;
    return n < 0 ? 0 : n;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const int controls = ControlsAsked();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(h, msg, wp, lp);
    };
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"TavreloEmpty";
    RegisterClassExW(&wc);
    HWND h = CreateWindowExW(0, L"TavreloEmpty", L"Empty", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                             CW_USEDEFAULT, CW_USEDEFAULT, 482, 273, nullptr, nullptr, instance, nullptr);
    if (controls > 0) {
        HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg");
        for (int i = 0; i < controls; ++i) {
            HWND b = CreateWindowExW(0, L"BUTTON", L"Программировать", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                                     4 + (i % 4) * 118, 4 + (i / 4) * 28, 115, 25, h,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(100 + i)), instance, nullptr);
            SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
    }
    ShowWindow(h, SW_SHOW);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
