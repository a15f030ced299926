#pragma once
// Which Firefox profiles belong to the user: those named in Firefox's
// profiles.ini and installs.ini, with the folder where Firefox keeps each
// relative one's disk cache.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/profiles/profile_system.h"

namespace tervalon::profiles {

struct FirefoxProfile {
    std::string name;                // as profiles.ini names it, else the folder's name
    std::filesystem::path dir;       // the profile's own folder
    std::filesystem::path cacheDir;  // its folder under cacheBase; empty for a profile outside Firefox's folder
};

// The profiles of <base>/profiles.ini and installs.ini in file order, each
// folder once; relative ones that climb out of base are none. `accept` tells
// whether a folder named there is taken (it exists, and what else the system
// asks of it).
std::vector<FirefoxProfile> FindFirefoxProfiles(
    ProfileSystem& system, const std::filesystem::path& base, const std::filesystem::path& cacheBase,
    const std::function<bool(const std::filesystem::path& dir, bool relative)>& accept);

}  // namespace tervalon::profiles
