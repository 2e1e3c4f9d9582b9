// A window's files in a folder of a test's own: the INI file, and
// QZSetup.top with the settings folder pointed there.
#pragma once

#include <filesystem>
#include <string>

#include "settings/SettingsFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace tavrelo::test {

class WindowFiles {
public:
    explicit WindowFiles(const std::string& prefix = "tavrelo-window-") : temp_(prefix) {
        SetSettingsFolder(temp_.Path().string());
    }

    const std::filesystem::path& Folder() const { return temp_.Path(); }
    std::filesystem::path Ini() const { return temp_.Path() / "tavrelo.ini"; }
    void WriteIni(const std::string& text) const { WriteText(Ini(), text); }
    std::string IniText() const { return FileText(Ini()); }

private:
    TempDir temp_;
};

}  // namespace tavrelo::test
