#pragma once
// Every browser profile the privacy cleaner works on, Chromium-family and
// Firefox alike: where its files are, whether its browser runs, and the name
// the user knows it by.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/browsers/browser_dirs.h"
#include "platform/profiles/browser_data_requests.h"
#include "platform/text.h"

namespace tervalon::linux_layer {

struct ProfilePlace {
    BrowserFamily family = BrowserFamily::Chromium;
    std::filesystem::path dir;  // the profile's own folder
    // Further folders where the browser keeps this profile's disk caches
    // (under the cache home); may be empty.
    std::filesystem::path cacheDir;
    // The folder whose lock tells that the browser runs: a Chromium-family
    // browser's user-data folder, a Firefox profile's own folder.
    std::filesystem::path lockDir;
    Text name;  // "Chromium (Default)", "Firefox (default-esr)"
};

// Chromium-family profiles first (browsers.ini or the standard folders),
// then Firefox's.
std::vector<ProfilePlace> FindProfilePlaces(const BrowserHomes& homes);

// Whether the place's browser runs now and keeps its files open.
bool BrowserRunsOn(const ProfilePlace& place);
// Its process, when it runs.
std::optional<long> BrowserPidOn(const ProfilePlace& place);

// The history database of a place: "History" or "places.sqlite".
std::filesystem::path HistoryFileOf(const ProfilePlace& place);

}  // namespace tervalon::linux_layer
