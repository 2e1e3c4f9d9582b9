// tavrelo.exe driven from another process, as a user's clicks would drive
// it: the window is found by its class, its controls by their ids, and
// every check reads the window, the INI file beside the program or the
// simulated adapter's state file. Run under Wine in the same session.
//
// With arguments it is a helper for the run with real input instead:
//   --wait                  waits up to 10 s for the window
//   --where ID              prints the screen point at the middle of control ID
//   --where-menu            the same for the first title of the menu bar
//   --rect                  prints the window's left, top, width and height
//   --find                  opens the device dialog, clicks "Найти адаптер", waits
//                           for the search and prints the dialog's rectangle
//   --text ID, --sel ID, --enabled ID
//                           prints the control's text, selection, enabled state
//   --focus                 prints the id of the control with the keyboard
//   --box TITLE             prints the text of the message box TITLE (fails: none)
#include <gtest/gtest.h>

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ui/Layout.h"
#include "win32/Dialogs.h"
#include "win32/Monitor.h"
#include "win32/Unit1.h"
#include "tests/win32/WindowFinder.h"

using tavrelo::ui::Control;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::wstring Text(HWND h) {
    wchar_t buf[512] = {};
    SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 5000, nullptr);
    return buf;
}

// A visible top-level window of process `pid` (0: any) and class `cls`.
HWND FindWindowOf(DWORD pid, const wchar_t* cls, const wchar_t* title = nullptr,
                  std::chrono::milliseconds wait = 10s) {
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
        if (HWND h = tavrelo::test::VisibleWindowOf(pid, cls, title)) return h;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return nullptr;
}

// A copy of tavrelo.exe in a folder of its own, with its INI file.
class Program {
public:
    // In a folder of its own below the temporary folder, or below `folder`.
    explicit Program(const std::string& iniText, const fs::path& folder = {}) {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        dir_ = (folder.empty() ? fs::path(tmp) : folder) /
               ("tavrelo-e2e-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count_));
        fs::create_directories(dir_);
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        fs::copy_file(fs::path(self).parent_path() / "tavrelo.exe", dir_ / "tavrelo.exe", fs::copy_options::overwrite_existing);
        std::ofstream(dir_ / "tavrelo.ini", std::ios::binary) << iniText;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring cmd = L"\"" + (dir_ / "tavrelo.exe").wstring() + L"\"";
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir_.c_str(), &si, &pi_)) return;
        main_ = FindWindowOf(pi_.dwProcessId, tavrelo::win32::kForm1Class);
    }
    ~Program() {
        if (pi_.hProcess) {
            if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
                PostMessageW(main_, WM_CLOSE, 0, 0);
                if (WaitForSingleObject(pi_.hProcess, 5000) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 1);
            }
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    HWND Main() const { return main_; }
    HWND Item(Control c) const { return GetDlgItem(main_, static_cast<int>(c)); }
    DWORD Pid() const { return pi_.dwProcessId; }
    HANDLE Process() const { return pi_.hProcess; }
    std::string Ini() const { return FileText(dir_ / "tavrelo.ini"); }
    const fs::path& Folder() const { return dir_; }
    // The control that has the focus in the program now.
    HWND Focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(pi_.dwThreadId, &info) ? info.hwndFocus : nullptr;
    }

    // Waits until the window has handled everything sent to it so far. (A
    // message sent from another thread goes before the posted ones, so the
    // actions themselves are sent; only one that opens a modal box is posted.)
    void Sync() const { SendMessageTimeoutW(main_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, nullptr); }
    void Send(HWND h, UINT msg, WPARAM wp, LPARAM lp) const {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(h, msg, wp, lp, SMTO_NORMAL, 10000, &result);
    }
    void Click(Control c) const { Send(Item(c), BM_CLICK, 0, 0); }
    void Menu(Control item) const { Send(main_, WM_COMMAND, MAKEWPARAM(static_cast<int>(item), 0), 0); }
    void Type(Control c, const wchar_t* text) const {
        Send(Item(c), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    }
    void Choose(Control combo, int index) const {
        SendMessageW(Item(combo), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        // What the list itself sends when the user chooses.
        Send(main_, WM_COMMAND, MAKEWPARAM(static_cast<int>(combo), CBN_SELCHANGE), reinterpret_cast<LPARAM>(Item(combo)));
    }
    bool Checked(Control c) const { return SendMessageW(Item(c), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    bool Enabled(Control c) const { return IsWindowEnabled(Item(c)); }

private:
    static inline int count_ = 0;
    fs::path dir_;
    PROCESS_INFORMATION pi_{};
    HWND main_ = nullptr;
};

// The text of a message box of process `pid` titled `title`, which is then
// closed with OK; empty when none came.
std::wstring AnswerBox(DWORD pid, const wchar_t* title) {
    HWND box = FindWindowOf(pid, L"#32770", title, 5s);
    if (!box) return L"";
    const std::wstring text = Text(GetDlgItem(box, 0xFFFF));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return text;
}

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

std::string AdapterIni() { return std::string("[Devices]\r\nCOM1=") + (Env("TAVRELO_TEST_PORT") ? Env("TAVRELO_TEST_PORT") : "COM5") + "\r\n"; }

}  // namespace

TEST(Win32Program, StartsInItsInitialStateAndFollowsTheRules) {
    Program p("");
    ASSERT_NE(p.Main(), nullptr) << "no window";
    EXPECT_EQ(Text(p.Main()), L"Tavrelo - Настройка адаптера ВЛК 62");
    EXPECT_TRUE(p.Checked(Control::RBMaster));
    EXPECT_FALSE(p.Enabled(Control::VEAddress));
    EXPECT_EQ(SendMessageW(p.Item(Control::CBBaudRate), CB_GETCURSEL, 0, 0), 5);
    EXPECT_TRUE(p.Checked(Control::RBNo));
    EXPECT_TRUE(p.Checked(Control::RGStopBit_0));
    EXPECT_EQ(Text(p.Item(Control::VEMonTimeout)), L"");
    EXPECT_TRUE(p.Enabled(Control::BProg3));

    p.Click(Control::RBSlave);
    EXPECT_TRUE(p.Enabled(Control::VEAddress));
    EXPECT_FALSE(p.Enabled(Control::BProg1));
    p.Type(Control::VEAddress, L"300");
    EXPECT_FALSE(p.Enabled(Control::BProg1));
    p.Type(Control::VEAddress, L"30");
    EXPECT_TRUE(p.Enabled(Control::BProg1));
    p.Click(Control::RGStopBit_1);
    EXPECT_FALSE(p.Enabled(Control::RBEven));
    EXPECT_TRUE(p.Checked(Control::RBNo));
    p.Type(Control::VEMonTimeout, L"101");
    EXPECT_FALSE(p.Enabled(Control::BProg3));
}

TEST(Win32Program, ReadFillsTheWindowAndEachProgramButtonSendsItsGroup) {
    const char* state = Env("TAVRELO_SIM_STATE");
    if (!state) GTEST_SKIP() << "TAVRELO_SIM_STATE names no state file of the simulated adapter";
    Program p(AdapterIni());
    ASSERT_NE(p.Main(), nullptr);
    p.Click(Control::BRead);
    EXPECT_EQ(Text(p.Item(Control::VEMonTimeout)), L"10");
    EXPECT_EQ(SendMessageW(p.Item(Control::CBBaudRate), CB_GETCURSEL, 0, 0), 3);
    EXPECT_TRUE(p.Checked(Control::RBMaster));

    p.Click(Control::RBSlave);
    p.Type(Control::VEAddress, L"17");
    p.Click(Control::BProg1);
    std::string regs = FileText(state);
    EXPECT_NE(regs.find("F000=5300"), std::string::npos) << regs;
    EXPECT_NE(regs.find("F002=1100"), std::string::npos) << regs;

    p.Choose(Control::CBBaudRate, 5);  // 19200 bit/s
    p.Click(Control::RBEven);
    p.Click(Control::BProg2);
    regs = FileText(state);
    EXPECT_NE(regs.find("F004=0B00"), std::string::npos) << regs;
    EXPECT_NE(regs.find("F006=0100"), std::string::npos) << regs;
    EXPECT_NE(regs.find("F008=7CFF"), std::string::npos) << regs;

    p.Type(Control::VEMonTimeout, L"3");
    p.Click(Control::BProg3);
    EXPECT_NE(FileText(state).find("F00A=2B00"), std::string::npos) << FileText(state);  // 3 s: 43 ticks

    // Back to the factory settings, for whoever reads the adapter next.
    p.Click(Control::RBMaster);
    p.Click(Control::BProg1);
    p.Choose(Control::CBBaudRate, 3);
    p.Click(Control::RBNo);
    p.Click(Control::BProg2);
    p.Type(Control::VEMonTimeout, L"10");
    p.Click(Control::BProg3);
    EXPECT_NE(FileText(state).find("F000=4D00"), std::string::npos);
}

TEST(Win32Program, NoAdapterGivesTheErrorBox) {
    Program p("[Devices]\r\nCOM1=COM9\r\n");
    ASSERT_NE(p.Main(), nullptr);
    PostMessageW(p.Item(Control::BRead), BM_CLICK, 0, 0);  // the box is modal: posted, not sent
    const std::wstring text = AnswerBox(p.Pid(), L"Error");
    EXPECT_EQ(text.substr(0, 13), L"COM I/O Error") << tavrelo::win32::Utf8(text);
    EXPECT_NE(text.find(L"cannot open COM9"), std::wstring::npos) << tavrelo::win32::Utf8(text);
    p.Sync();
    EXPECT_EQ(Text(p.Item(Control::VEMonTimeout)), L"");  // a failed Read changes nothing
}

TEST(Win32Program, APortChoiceAndACloseWriteTheIniFileAndTheProcessEnds) {
    Program p("; mine\r\n[Port]\r\nCOM=1\r\n");
    ASSERT_NE(p.Main(), nullptr);
    p.Menu(Control::COM31);
    EXPECT_EQ(p.Ini(), "; mine\r\n[Port]\r\nCOM=3\r\n");
    EXPECT_TRUE(GetMenuState(GetMenu(p.Main()), static_cast<UINT>(Control::COM31), MF_BYCOMMAND) & MF_CHECKED);

    // All three dialogs open from "Сервис", and closing the window ends the
    // program with them open.
    p.Menu(Control::NOptions);
    EXPECT_NE(FindWindowOf(p.Pid(), tavrelo::win32::kOptionsClass, L"Опции проверки", 5s), nullptr);
    p.Menu(Control::NConnect);
    EXPECT_NE(FindWindowOf(p.Pid(), tavrelo::win32::kConnectClass, L"Набор номера", 5s), nullptr);
    p.Menu(Control::NMonitor);
    EXPECT_NE(FindWindowOf(p.Pid(), tavrelo::win32::kMonitorClass, L"Монитор обмена", 5s), nullptr);
    RECT r{};
    GetWindowRect(p.Main(), &r);
    PostMessageW(p.Main(), WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(p.Process(), 5000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(p.Process(), &code);
    EXPECT_EQ(code, 0u);
    const std::string ini = p.Ini();
    EXPECT_NE(ini.find("[Position]\r\nLeft=" + std::to_string(r.left) + "\r\nTop=" + std::to_string(r.top)),
              std::string::npos)
        << ini;
    EXPECT_NE(ini.find("Width=" + std::to_string(r.right - r.left)), std::string::npos) << ini;
}

TEST(Win32Program, TheKeyboardStartsOnMasterAndTheDeviceDialogOnItsList) {
    Program p(AdapterIni());
    ASSERT_NE(p.Main(), nullptr);
    p.Sync();
    EXPECT_EQ(p.Focus(), p.Item(Control::RBMaster));
    // The device dialog is modal: opened by a posted command.
    PostMessageW(p.Main(), WM_COMMAND, MAKEWPARAM(static_cast<int>(Control::NDevice), 0), 0);
    HWND dialog = FindWindowOf(p.Pid(), tavrelo::win32::kDeviceClass, nullptr, 5s);
    ASSERT_NE(dialog, nullptr);
    SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 5000, nullptr);
    HWND list = GetDlgItem(dialog, static_cast<int>(Control::LBPorts));
    HWND field = GetDlgItem(dialog, static_cast<int>(Control::EDevice));
    EXPECT_EQ(p.Focus(), IsWindowEnabled(list) ? list : field);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    p.Sync();
}

namespace {

// The device dialog of window `main` of process `pid` (0: any), opened for
// its selected port and searched:
// "Найти адаптер" clicked and the search waited for. Null when the dialog
// did not come or the search did not end.
HWND SearchedDeviceDialog(HWND main, DWORD pid) {
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(static_cast<int>(Control::NDevice), 0), 0);  // modal
    HWND dialog = FindWindowOf(pid, tavrelo::win32::kDeviceClass, nullptr, 5s);
    if (!dialog) return nullptr;
    HWND find = GetDlgItem(dialog, static_cast<int>(Control::DevFind));
    EXPECT_EQ(Text(find), L"Найти адаптер");
    PostMessageW(find, BM_CLICK, 0, 0);
    // It searches in the background: the dialog answers meanwhile.
    const auto until = std::chrono::steady_clock::now() + 10s;
    bool started = false;
    while (std::chrono::steady_clock::now() < until) {
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &r)) return nullptr;
        const bool enabled = IsWindowEnabled(find);
        if (!enabled) started = true;
        if (started && enabled) return dialog;
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

// Clicks the dialog's button `button` and waits until the dialog is gone.
void Close(const Program& p, HWND dialog, Control button) {
    PostMessageW(GetDlgItem(dialog, static_cast<int>(button)), BM_CLICK, 0, 0);  // the modal loop sees it
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (IsWindowVisible(dialog) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(IsWindowVisible(dialog));
    p.Sync();
}

std::wstring SelectedRow(HWND dialog) {
    HWND list = GetDlgItem(dialog, static_cast<int>(Control::LBPorts));
    const LRESULT row = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (row == LB_ERR) return L"";
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0)), L'\0');
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()));
    return text;
}

}  // namespace

TEST(Win32Program, TheDeviceDialogFindsTheAdapterAndOkMapsThePortToIt) {
    const std::string port = Env("TAVRELO_TEST_PORT") ? Env("TAVRELO_TEST_PORT") : "COM5";
    const std::wstring wport = tavrelo::win32::Wide(port);
    Program p(AdapterIni());
    ASSERT_NE(p.Main(), nullptr);
    // COM1 is the adapter and the window holds it open: it is probed
    // through the window's own port, not found busy.
    HWND dialog = SearchedDeviceDialog(p.Main(), p.Pid());
    ASSERT_NE(dialog, nullptr) << "no device dialog, or its search did not end";
    EXPECT_EQ(SelectedRow(dialog).find(wport), 0u) << tavrelo::win32::Utf8(SelectedRow(dialog));
    EXPECT_NE(SelectedRow(dialog).find(L"адаптер: master, 9600, none, 1, 10 s"), std::wstring::npos)
        << tavrelo::win32::Utf8(SelectedRow(dialog));
    EXPECT_EQ(Text(GetDlgItem(dialog, static_cast<int>(Control::DevStatus))), L"Адаптер найден: " + wport);
    Close(p, dialog, Control::DevCancel);

    // COM2 stands for nothing here: the search finds the adapter on the
    // device COM1 is mapped to, and OK maps COM2 to it as well.
    p.Menu(Control::COM21);
    dialog = SearchedDeviceDialog(p.Main(), p.Pid());
    ASSERT_NE(dialog, nullptr) << "no device dialog, or its search did not end";
    EXPECT_NE(SelectedRow(dialog).find(L"адаптер: "), std::wstring::npos) << tavrelo::win32::Utf8(SelectedRow(dialog));
    EXPECT_EQ(Text(GetDlgItem(dialog, static_cast<int>(Control::EDevice))), wport);
    Close(p, dialog, Control::DevOk);
    EXPECT_NE(p.Ini().find("COM2=" + port), std::string::npos) << p.Ini();
    p.Click(Control::BRead);
    EXPECT_EQ(Text(p.Item(Control::VEMonTimeout)), L"10") << "the Read did not reach the adapter COM2 is mapped to";
}

TEST(Win32Program, AFolderWithCyrillicInItsNameHoldsTheSettings) {
    // A portable copy unpacked into a folder named in Cyrillic: the INI file
    // it finds there maps COM1, a port choice and the dial-up number are
    // written there, and nothing of it goes to the real COM1.
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const fs::path folder = fs::path(tmp) / L"Тест" / L"Настройки";
    {
        Program p(AdapterIni(), folder);
        ASSERT_NE(p.Main(), nullptr);
        EXPECT_NE(p.Folder().wstring().find(L"Настройки"), std::wstring::npos);
        p.Click(Control::BRead);
        EXPECT_EQ(Text(p.Item(Control::VEMonTimeout)), L"10") << "the Read did not reach the adapter COM1 is mapped to";
        p.Menu(Control::COM31);
        EXPECT_NE(p.Ini().find("COM=3"), std::string::npos) << p.Ini();
        p.Menu(Control::NConnect);
        HWND dial = FindWindowOf(p.Pid(), tavrelo::win32::kConnectClass, nullptr, 5s);
        ASSERT_NE(dial, nullptr);
        SendMessageTimeoutW(GetDlgItem(dial, static_cast<int>(Control::Edit1)), WM_SETTEXT, 0,
                            reinterpret_cast<LPARAM>(L"5551234"), SMTO_NORMAL, 5000, nullptr);
        SendMessageTimeoutW(GetDlgItem(dial, static_cast<int>(Control::ConButton1)), BM_CLICK, 0, 0, SMTO_NORMAL, 5000,
                            nullptr);
        std::error_code ec;
        EXPECT_EQ(fs::file_size(p.Folder() / "QZSetup.top", ec), 80u) << ec.message();
    }
    std::error_code ec;
    fs::remove_all(fs::path(tmp) / L"Тест", ec);
}

namespace {

// Runs `command` with `env` added to this process's environment, and
// returns its exit code and its standard output (UTF-8).
std::pair<DWORD, std::string> RunCapturing(std::wstring command, const std::wstring& env) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) return {255, ""};
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    // This process's variables, but the one `env` sets anew.
    const std::wstring name = env.substr(0, env.find(L'=') + 1);
    std::wstring block;
    wchar_t* mine = GetEnvironmentStringsW();
    for (const wchar_t* e = mine; *e; e += wcslen(e) + 1)
        if (_wcsnicmp(e, name.c_str(), name.size()) != 0) block += std::wstring(e) + L'\0';
    FreeEnvironmentStringsW(mine);
    block += env + L'\0' + L'\0';
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                        nullptr, &si, &pi)) {
        CloseHandle(read);
        CloseHandle(write);
        return {255, ""};
    }
    CloseHandle(write);
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(read, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(read);
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 255;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return {code, out};
}

}  // namespace

TEST(Win32Tool, AnInstalledCopyKeepsItsSettingsInAUserFolderNamedInCyrillic) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const fs::path root = fs::path(tmp) / ("tavrelo-installed-" + std::to_string(GetCurrentProcessId()));
    const fs::path program = root / L"Программы", appData = root / L"Пользователь" / L"AppData" / L"Roaming";
    fs::create_directories(program);
    fs::create_directories(appData / L"Tavrelo");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    fs::copy_file(fs::path(self).parent_path() / "tavrelo-cli.exe", program / "tavrelo-cli.exe");
    std::ofstream(program / "tavrelo.installed").close();
    std::ofstream(appData / L"Tavrelo" / "tavrelo.ini", std::ios::binary) << AdapterIni();
    const std::wstring env = L"APPDATA=" + appData.wstring();
    const std::wstring exe = L"\"" + (program / "tavrelo-cli.exe").wstring() + L"\"";

    auto [code, out] = RunCapturing(exe + L" ports", env);
    EXPECT_EQ(code, 0u) << out;
    const std::string folder = tavrelo::win32::Utf8((appData / L"Tavrelo").wstring());
    EXPECT_NE(out.find("Settings (installed: the user's own folder): " + folder), std::string::npos) << out;
    EXPECT_NE(out.find("Port mapping (" + folder + "\\tavrelo.ini"), std::string::npos) << out;
    EXPECT_NE(out.find("COM1 = COM5"), std::string::npos) << out;
    if (Env("TAVRELO_TEST_PORT")) {
        std::tie(code, out) = RunCapturing(exe + L" --port 1 read", env);
        EXPECT_EQ(code, 0u) << out;
        EXPECT_NE(out.find("mode: "), std::string::npos) << out;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

// The helper for the run with real input.
int Helper(int argc, char** argv) {
    const std::string what = argv[1];
    if (what == "--wait") return FindWindowOf(0, tavrelo::win32::kForm1Class) ? 0 : 1;
    HWND main = FindWindowOf(0, tavrelo::win32::kForm1Class, nullptr, 2s);
    if (!main) return 1;
    RECT r{};
    if (what == "--where-menu") {
        // Another process's menu cannot be asked where its items are under
        // Wine; the first title of the bar sits just above the client area.
        POINT origin{0, 0};
        ClientToScreen(main, &origin);
        std::printf("%ld %ld\n", origin.x + 30, origin.y - GetSystemMetrics(SM_CYMENU) / 2);
        return 0;
    }
    if (what == "--box") {
        // Whether a message box titled argv[2] is open now: prints its text.
        if (argc < 3) return 2;
        HWND box = FindWindowOf(0, L"#32770", tavrelo::win32::Wide(argv[2]).c_str(), 3s);
        if (!box) return 1;
        std::printf("%s\n", tavrelo::win32::Utf8(Text(GetDlgItem(box, 0xFFFF))).c_str());
        return 0;
    }
    if (what == "--focus") {
        // The id of the control that has the keyboard now.
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info) || !info.hwndFocus) return 1;
        std::printf("%d\n", GetDlgCtrlID(info.hwndFocus));
        return 0;
    }
    if (what == "--rect" || what == "--find") {
        // --find: the device dialog, opened and searched, instead.
        HWND w = what == "--find" ? SearchedDeviceDialog(main, 0) : main;
        if (!w) return 1;
        GetWindowRect(w, &r);
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (argc < 3) return 2;
    HWND h = GetDlgItem(main, std::atoi(argv[2]));
    if (!h) return 1;
    if (what == "--where") {
        GetWindowRect(h, &r);
        // A drop-down list: the middle of its closed part.
        std::printf("%ld %ld\n", (r.left + r.right) / 2, r.top + std::min<long>(10, (r.bottom - r.top) / 2));
    } else if (what == "--text") {
        std::printf("%s\n", tavrelo::win32::Utf8(Text(h)).c_str());
    } else if (what == "--sel") {
        std::printf("%d\n", static_cast<int>(SendMessageW(h, CB_GETCURSEL, 0, 0)));
    } else if (what == "--enabled") {
        std::printf("%d\n", IsWindowEnabled(h) ? 1 : 0);
    } else {
        return 2;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && argv[1][0] == '-' && argv[1][1] == '-' && std::string(argv[1]).rfind("--gtest", 0) != 0)
        return Helper(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
