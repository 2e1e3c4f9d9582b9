// Runs a piece of a test as an ordinary user, for checks of permissions that
// root would pass. As root, the piece runs in a child process that has
// become "nobody"; otherwise it runs here as it is.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavrelo::test {

// The user id the piece runs as: nobody's when the test runs as root.
unsigned UnprivilegedUid();

// Runs `piece`, which returns an empty string when all went well and what
// went wrong otherwise. Returns that text, or nullopt when the privileges
// could not be dropped (the caller skips the test then).
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& piece);

}  // namespace tavrelo::test
