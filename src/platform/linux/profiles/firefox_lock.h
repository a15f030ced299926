#pragma once
// Whether Firefox runs on a profile folder, on Linux: its "lock" link reads
// "<address>:+<pid>" with a live process, or another process holds a lock on
// its ".parentlock".

#include <filesystem>
#include <optional>

namespace tervalon::linux_layer {

bool FirefoxRunning(const std::filesystem::path& profileDir);
// That process (the lock's holder), when Firefox runs.
std::optional<long> FirefoxPid(const std::filesystem::path& profileDir);

}  // namespace tervalon::linux_layer
