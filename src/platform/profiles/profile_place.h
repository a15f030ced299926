#pragma once
// A browser profile the privacy cleaner works on, Chromium-family or
// Firefox: where its files are, and the name the user knows it by.

#include <cstdint>
#include <filesystem>

#include "platform/profiles/browser_data_requests.h"
#include "platform/text.h"

namespace tervalon::profiles {

struct ProfilePlace {
    BrowserFamily family = BrowserFamily::Chromium;
    std::filesystem::path dir;  // the profile's own folder
    // A further folder where the browser keeps this profile's disk caches;
    // may be empty.
    std::filesystem::path cacheDir;
    // The folder whose lock tells that the browser runs: a Chromium-family
    // browser's user-data folder, a Firefox profile's own folder.
    std::filesystem::path lockDir;
    Text name;  // "Chromium (Default)", "Firefox (default-esr)"
    // Why the place must be left as it is, as a URL cache error code (a
    // Win32 error); 0 when it may be changed. A folder that leads elsewhere
    // is never followed there.
    std::uint32_t refused = 0;
};

// The history database of a place: "History" or "places.sqlite".
inline std::filesystem::path HistoryFileOf(const ProfilePlace& place) {
    return place.dir / (place.family == BrowserFamily::Firefox ? "places.sqlite" : "History");
}

}  // namespace tervalon::profiles
