// The entry point on Windows: the command line is UTF-16 (wmain, with
// -municode), and becomes UTF-8 for the program. An ANSI main would lose
// every character outside the system's code page (C:\Тест, профиль.json).
#include <string>
#include <vector>

#include "platform/Main.h"
#include "platform/Unicode.h"

int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(tavrelo::platform::Utf8FromWide(wargv[i]));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return Utf8Main(argc, argv.data());
}
