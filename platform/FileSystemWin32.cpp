#include <windows.h>

#include "platform/FileSystem.h"

namespace tavrelo::platform {

namespace {

std::string LastErrorText() {
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, buf,
                             sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == '.')) --n;
    return std::string(buf, n);
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, std::string& error) {
    const std::string tmp = path + ".tmp";
    HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot create " + tmp + ": " + LastErrorText();
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size &&
                    FlushFileBuffers(h);
    if (!ok) {
        error = "cannot write " + tmp + ": " + LastErrorText();
        CloseHandle(h);
        DeleteFileA(tmp.c_str());
        return false;
    }
    CloseHandle(h);
    if (!MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot replace " + path + ": " + LastErrorText();
        DeleteFileA(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace tavrelo::platform
