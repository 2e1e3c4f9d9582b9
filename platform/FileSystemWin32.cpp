#include <windows.h>

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace tavrelo::platform {

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, std::string& error) {
    const std::string tmp = path + ".tmp";
    HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot create " + tmp + ": " + SystemErrorText(static_cast<int>(GetLastError()));
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size &&
                    FlushFileBuffers(h);
    if (!ok) {
        error = "cannot write " + tmp + ": " + SystemErrorText(static_cast<int>(GetLastError()));
        CloseHandle(h);
        DeleteFileA(tmp.c_str());
        return false;
    }
    CloseHandle(h);
    if (!MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot replace " + path + ": " + SystemErrorText(static_cast<int>(GetLastError()));
        DeleteFileA(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace tavrelo::platform
