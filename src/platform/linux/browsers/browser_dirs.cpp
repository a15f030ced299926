/*
 * Turns the user's base folders into a list of browser profiles and tells whether a browser is
 * running. FindBrowserProfiles takes the user-data folders from the ini list or, without one, from
 * the standard names, and has ProfilesOf scan each for profile folders and work out their cache
 * folders. RunningBrowserPid stands apart: it reads the lock link anew on each call and keeps
 * nothing, so its answer holds only for that moment.
 */
#include "platform/linux/browsers/browser_dirs.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/linux/files/ini_file.h"
#include "platform/linux/files/read_file.h"
#include "platform/linux/files/xdg_paths.h"

namespace tervalon::linux_layer {

namespace fs = std::filesystem;

namespace {

// A list of folders is a few lines; anything larger is not one.
constexpr std::size_t kMaxListBytes = 1024 * 1024;

bool IsDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// "Profile 12" -> 12; 0 when the name is not of that form.
long ProfileNumber(const std::string& name) {
    static const std::string prefix = "Profile ";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string digits = name.substr(prefix.size());
    // Nine digits fit even a 32-bit long, so stol cannot overflow.
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stol(digits);
}

}  // namespace

BrowserHomes BrowserHomesFromEnvironment() {
    return {HomeDir(), ConfigHome(), CacheHome()};
}

std::optional<std::vector<fs::path>> ReadBrowserList(const fs::path& iniFile, const fs::path& home) {
    std::error_code error;
    const auto bytes = ReadRegularFile(iniFile, kMaxListBytes, error);
    if (!bytes) return std::nullopt;
    const IniDocument ini(*bytes);
    if (!ini.hasSection("Browsers")) return std::nullopt;
    std::vector<fs::path> dirs;
    for (const std::string& line : ini.sectionLines("Browsers")) {
        if (line.front() == '#') continue;
        // A line that starts like a folder is a bare folder even when it holds
        // a '='; any other line is "name=folder" (or a bare folder without '=').
        std::string value = line;
        // "/srv/a=b" stays whole, while "work=~/x" gives "~/x".
        if (line.front() != '/' && line.front() != '~') {
            if (const auto eq = line.find('='); eq != std::string::npos) value = line.substr(eq + 1);
        }
        // The length check keeps a single quote character from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        fs::path dir;
        if (value == "~") {
            dir = home;
        } else if (value.rfind("~/", 0) == 0) {
            dir = home / value.substr(2);
        } else if (!value.empty() && value[0] == '/') {
            dir = value;
        } else {
            continue;
        }
        dir = dir.lexically_normal();
        // "/a/b/" has an empty last part, so its parent "/a/b" is taken, to match the same folder
        // written without the slash. The root has no last part either and must stay as it is.
        if (dir.has_filename() == false && dir != dir.root_path()) dir = dir.parent_path();
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
    return dirs;
}

const std::vector<std::string>& StandardBrowserDirNames() {
    static const std::vector<std::string> names = {
        "chromium", "google-chrome", "google-chrome-beta", "BraveSoftware/Brave-Browser", "microsoft-edge", "vivaldi",
    };
    return names;
}

std::vector<fs::path> BrowserUserDataDirs(const BrowserHomes& homes) {
    // An empty list also counts, and then no standard folder is tried. Listed folders are not
    // checked for existence here; ProfilesOf finds nothing in a missing one.
    if (auto listed = ReadBrowserList(homes.config / "Tervalon" / "browsers.ini", homes.home)) return *listed;
    std::vector<fs::path> dirs;
    for (const std::string& name : StandardBrowserDirNames()) {
        fs::path dir = homes.config / name;
        if (IsDirectory(dir)) dirs.push_back(std::move(dir));
    }
    return dirs;
}

std::vector<BrowserProfile> ProfilesOf(const fs::path& userDataDir, const BrowserHomes& homes) {
    std::vector<std::pair<long, std::string>> names;
    std::error_code ec;
    // An error, such as a missing folder, ends the loop and leaves what was found so far.
    for (fs::directory_iterator it(userDataDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        long order = -1;
        if (name == "Default") {
            order = 0;
        } else if (long n = ProfileNumber(name); n > 0) {
            order = n;
        } else {
            continue;
        }
        if (IsDirectory(it->path())) names.emplace_back(order, name);
    }
    // Sorting by number puts Default, as 0, first and "Profile 2" before "Profile 10".
    std::sort(names.begin(), names.end());

    // The browser maps a user-data folder under the config home to the same
    // place under the cache home for its disk cache.
    fs::path cacheBase;
    // With /h/.config and /h/.cache as homes, /h/.config/chromium gives "chromium" and so
    // /h/.cache/chromium; a folder outside the config home starts with ".." and leaves cacheBase
    // empty.
    const fs::path relative = userDataDir.lexically_relative(homes.config);
    if (!homes.config.empty() && !relative.empty() && *relative.begin() != ".." && relative != ".")
        cacheBase = homes.cache / relative;

    std::vector<BrowserProfile> profiles;
    for (const auto& [order, name] : names) {
        BrowserProfile p;
        p.userDataDir = userDataDir;
        p.dir = userDataDir / name;
        if (!cacheBase.empty()) p.cacheDir = cacheBase / name;
        profiles.push_back(std::move(p));
    }
    return profiles;
}

std::vector<BrowserProfile> FindBrowserProfiles(const BrowserHomes& homes) {
    std::vector<BrowserProfile> all;
    for (const fs::path& dir : BrowserUserDataDirs(homes)) {
        auto some = ProfilesOf(dir, homes);
        all.insert(all.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
    }
    return all;
}

std::optional<long> RunningBrowserPid(const fs::path& userDataDir) {
    char target[PATH_MAX];
    const std::string link = (userDataDir / "SingletonLock").string();
    // readlink gives the link's own text, needs no existing target and adds no NUL, so the string
    // is built from n.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return std::nullopt;
    const std::string value(target, static_cast<std::size_t>(n));
    // Host names may hold dashes, so the last one splits: "my-pc-4321" gives "my-pc" and 4321.
    const auto dash = value.rfind('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= value.size()) return std::nullopt;
    const std::string pidText = value.substr(dash + 1);
    if (pidText.size() > 9 || !std::all_of(pidText.begin(), pidText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) return std::nullopt;
    // A process number from another host means nothing here.
    if (value.substr(0, dash) != host) return std::nullopt;
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    // Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists but
    // may not be signalled. Pid 0 is refused first, as kill would take it for our own process
    // group.
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return std::nullopt;
    return pid;
}

bool BrowserRunning(const fs::path& userDataDir) {
    return RunningBrowserPid(userDataDir).has_value();
}

}  // namespace tervalon::linux_layer
