// A fresh folder for a test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace tavrelo::test {

class TempDir {
public:
    // Draws a new random number whenever create_directory reports that the name already exists;
    // other errors throw from create_directory.
    explicit TempDir(const std::string& prefix = "tavrelo-test-") {
        std::random_device rd;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        // Permissions are opened first so that a test which made the folder read-only cannot keep
        // remove_all from emptying it; errors are kept in ec, not thrown.
        std::filesystem::permissions(path_, std::filesystem::perms::all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tavrelo::test
