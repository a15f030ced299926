#pragma once
// Which Chromium-family browsers and profiles belong to the user: the
// user-data folders named in <config>/Tervalon/browsers.ini, or the standard
// ones that exist, and in each the profiles "Default" and "Profile N".

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tervalon::linux_layer {

// The per-user base folders the browsers' places are found from.
struct BrowserHomes {
    std::filesystem::path home;    // $HOME
    std::filesystem::path config;  // $XDG_CONFIG_HOME or ~/.config
    std::filesystem::path cache;   // $XDG_CACHE_HOME or ~/.cache
};

// The homes of the user running us, after the XDG base directory rules.
BrowserHomes BrowserHomesFromEnvironment();

// The user-data folders of section [Browsers] of an ini file, in file order,
// duplicates dropped. Each line names one folder, as "name=folder" or as the
// bare folder; ';' or '#' starts a comment line; "~/" is the home folder;
// relative folders are ignored. nullopt when the file or the section is
// missing, or when the file is no regular file or is too large to be a list.
std::optional<std::vector<std::filesystem::path>> ReadBrowserList(const std::filesystem::path& iniFile,
                                                                  const std::filesystem::path& home);

// The standard user-data folder names under the config home, in the order
// they are looked at.
const std::vector<std::string>& StandardBrowserDirNames();

// The user-data folders to work on: the list of <config>/Tervalon/browsers.ini
// when it has one, else the standard folders that exist.
std::vector<std::filesystem::path> BrowserUserDataDirs(const BrowserHomes& homes);

struct BrowserProfile {
    std::filesystem::path userDataDir;  // the browser's folder, which holds SingletonLock
    std::filesystem::path dir;          // the profile's own folder
    // The profile's folder under the cache home (the browser keeps its disk
    // cache there when its user-data folder is under the config home); empty
    // when the browser keeps it inside the profile only.
    std::filesystem::path cacheDir;
};

// Every profile of every user-data folder: "Default" first, then "Profile N"
// by number. Folders that do not exist give nothing.
std::vector<BrowserProfile> FindBrowserProfiles(const BrowserHomes& homes);
std::vector<BrowserProfile> ProfilesOf(const std::filesystem::path& userDataDir, const BrowserHomes& homes);

// Whether the browser owning a user-data folder runs now: its SingletonLock
// link reads "<host>-<pid>" with our host name and a live process.
bool BrowserRunning(const std::filesystem::path& userDataDir);
// That process, when it runs.
std::optional<long> RunningBrowserPid(const std::filesystem::path& userDataDir);

}  // namespace tervalon::linux_layer
