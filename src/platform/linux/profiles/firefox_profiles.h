#pragma once
// Which Firefox profiles belong to the user: those named in
// ~/.mozilla/firefox/profiles.ini and installs.ini, with the folder under the
// cache home where Firefox keeps each one's disk cache.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/browsers/browser_dirs.h"

namespace tervalon::linux_layer {

struct FirefoxProfile {
    std::string name;                // as profiles.ini names it, else the folder's name
    std::filesystem::path dir;       // the profile's own folder
    std::filesystem::path cacheDir;  // its folder under the cache home; empty for a profile outside Firefox's folder
};

// The profiles in file order, each folder once; folders that do not exist
// give nothing.
std::vector<FirefoxProfile> FindFirefoxProfiles(const BrowserHomes& homes);

// Whether Firefox runs on a profile now: its "lock" link reads
// "<address>:+<pid>" with a live process, or another process holds a lock on
// its ".parentlock".
bool FirefoxRunning(const std::filesystem::path& profileDir);
// That process (the lock's holder), when Firefox runs.
std::optional<long> FirefoxPid(const std::filesystem::path& profileDir);

}  // namespace tervalon::linux_layer
