// File operations whose safe form differs by operating system.
#pragma once

#include <cstddef>
#include <string>

namespace tavrelo::platform {

// Replaces the file at `path` with `size` bytes of `data`, atomically: the
// bytes go to "<path>.tmp" beside it, reach the disk, and only then take the
// file's place. A failure at any step leaves the old file as it was. Returns
// false with the system's reason in `error` when any step fails.
bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, std::string& error);

}  // namespace tavrelo::platform
