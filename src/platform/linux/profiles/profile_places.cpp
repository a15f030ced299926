/*
 * Gathers Chromium-family and Firefox profiles into one list of places, whose family field then
 * picks the lock check and the history file name.
 */
#include "platform/linux/profiles/profile_places.h"

#include "platform/linux/profiles/firefox_profiles.h"

namespace tervalon::linux_layer {

namespace fs = std::filesystem;

namespace {

// The names users know the standard user-data folders by.
Text BrowserName(const fs::path& userDataDir, const BrowserHomes& homes) {
    static const std::pair<const char*, const char16_t*> known[] = {
        {"chromium", u"Chromium"},
        {"google-chrome", u"Google Chrome"},
        {"google-chrome-beta", u"Google Chrome Beta"},
        {"BraveSoftware/Brave-Browser", u"Brave"},
        {"microsoft-edge", u"Microsoft Edge"},
        {"vivaldi", u"Vivaldi"},
    };
    for (const auto& [folder, name] : known) {
        // Compares the paths' text, not the folders: a symlink to a standard folder misses the
        // table and is named by its path below.
        if (userDataDir == homes.config / folder) return name;
    }
    // A folder of the user's own choosing is named by its path, from the home.
    const fs::path relative = userDataDir.lexically_relative(homes.home);
    // With home /home/u, /home/u/apps/b becomes "~/apps/b", while /opt/b gives "../../opt/b" and
    // so keeps its full path.
    if (!relative.empty() && !relative.native().starts_with("..")) return fromUtf8("~/" + relative.string());
    return fromUtf8(userDataDir.string());
}

}  // namespace

std::vector<ProfilePlace> FindProfilePlaces(const BrowserHomes& homes) {
    std::vector<ProfilePlace> places;
    for (const BrowserProfile& p : FindBrowserProfiles(homes)) {
        // Filled by position: cacheDir and lockDir are both paths, so swapping them would still
        // compile. Profiles of one user-data folder share its lockDir, so they all count as
        // running together.
        places.push_back({BrowserFamily::Chromium, p.dir, p.cacheDir, p.userDataDir,
                          BrowserName(p.userDataDir, homes) + u" (" + fromUtf8(p.dir.filename().string()) + u")"});
    }
    for (const FirefoxProfile& p : FindFirefoxProfiles(homes)) {
        places.push_back({BrowserFamily::Firefox, p.dir, p.cacheDir, p.dir, u"Firefox (" + fromUtf8(p.name) + u")"});
    }
    return places;
}

bool BrowserRunsOn(const ProfilePlace& place) {
    return BrowserPidOn(place).has_value();
}

std::optional<long> BrowserPidOn(const ProfilePlace& place) {
    return place.family == BrowserFamily::Firefox ? FirefoxPid(place.lockDir) : RunningBrowserPid(place.lockDir);
}

// Only joins the path; the file need not exist.
fs::path HistoryFileOf(const ProfilePlace& place) {
    return place.dir / (place.family == BrowserFamily::Firefox ? "places.sqlite" : "History");
}

}  // namespace tervalon::linux_layer
