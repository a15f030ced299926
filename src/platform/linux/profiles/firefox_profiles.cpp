/*
 * Finds a user's Firefox profiles and tells which process, if any, is using one.
 * FindFirefoxProfiles reads the two INI files through ReadIni and passes each named path to one
 * filter, which drops missing folders and repeats. FirefoxPid looks at the profile's lock link
 * first and at the lock on .parentlock second; FirefoxRunning rests on it. Nothing is cached, so
 * each answer holds for the moment of the call.
 */
#include "platform/linux/profiles/firefox_profiles.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/linux/files/read_file.h"
#include "platform/linux/files/trim.h"

namespace tervalon::linux_layer {

namespace fs = std::filesystem;

namespace {

// profiles.ini is a few lines; anything much larger is not one.
constexpr std::size_t kLargestIni = 256 * 1024;

std::string Trimmed(std::string_view s) {
    return std::string(Trim(s, " \t\r"));
}

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string get(const std::string& key) const {
        for (const auto& [k, v] : keys)
            if (k == key) return v;
        return {};
    }
};

// Without readable bytes the list is empty, the same as for an empty file. Keys ahead of the first
// section header are dropped, and get() returns the first of repeated keys.
std::vector<Section> ReadIni(const fs::path& file) {
    std::vector<Section> sections;
    std::error_code error;
    const auto bytes = ReadRegularFile(file, kLargestIni, error);
    if (!bytes) return sections;
    const std::string& text = *bytes;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(std::string_view(text).substr(start, end - start));
        // For a last line without a line feed this is size + 1, which ends the loop.
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            sections.push_back({line.substr(1, line.size() - 2), {}});
        } else if (const auto eq = line.find('='); eq != std::string::npos && !sections.empty()) {
            sections.back().keys.emplace_back(Trimmed(line.substr(0, eq)), Trimmed(line.substr(eq + 1)));
        }
    }
    return sections;
}

bool IsDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::optional<long> LivePid(const std::string& pidText) {
    // At most nine digits keeps the number within 999999999, so neither stol nor the cast to pid_t
    // can overflow.
    if (pidText.empty() || pidText.size() > 9 ||
        !std::all_of(pidText.begin(), pidText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    // Signal 0 sends nothing and just checks that the process exists; EPERM means it exists under
    // another user. Zero is refused first, since kill would take it as the caller's own process
    // group.
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return std::nullopt;
    return pid;
}

}  // namespace

std::vector<FirefoxProfile> FindFirefoxProfiles(const BrowserHomes& homes) {
    const fs::path base = homes.home / ".mozilla" / "firefox";
    std::vector<FirefoxProfile> found;
    auto add = [&](const std::string& path, bool relative, std::string name) {
        if (path.empty()) return;
        fs::path dir = relative ? base / path : fs::path(path);
        if (!dir.is_absolute()) return;
        // Normalizing comes first so that the climb test and the search for repeats compare plain
        // paths: "../x" becomes ~/.mozilla/x, which is "../x" seen from the base and is refused.
        dir = dir.lexically_normal();
        // A relative path that climbs out of Firefox's folder is not one of its profiles.
        if (relative && dir.lexically_relative(base).native().starts_with("..")) return;
        if (!IsDirectory(dir)) return;
        if (std::any_of(found.begin(), found.end(), [&](const FirefoxProfile& p) { return p.dir == dir; })) return;
        FirefoxProfile p;
        p.name = name.empty() ? dir.filename().string() : std::move(name);
        p.dir = dir;
        if (relative) p.cacheDir = homes.cache / "mozilla" / "firefox" / path;
        found.push_back(std::move(p));
    };
    for (const Section& s : ReadIni(base / "profiles.ini")) {
        // A missing IsRelative reads as empty and so counts as relative; just "0" makes the path
        // absolute.
        if (s.name.rfind("Profile", 0) == 0) add(s.get("Path"), s.get("IsRelative") != "0", s.get("Name"));
    }
    // An install's default profile is normally listed above as well.
    for (const char* file : {"installs.ini", "profiles.ini"}) {
        for (const Section& s : ReadIni(base / file)) {
            if (s.name.rfind("Install", 0) == 0 || file == std::string("installs.ini"))
                add(s.get("Default"), !s.get("Default").starts_with("/"), {});
        }
    }
    return found;
}

std::optional<long> FirefoxPid(const fs::path& profileDir) {
    char target[PATH_MAX];
    const std::string link = (profileDir / "lock").string();
    // readlink adds no terminating null, so the text is built from the returned length.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) {
        const std::string value(target, static_cast<std::size_t>(n));
        const auto plus = value.rfind(":+");
        if (plus != std::string::npos) {
            if (auto pid = LivePid(value.substr(plus + 2))) return pid;
        }
    }
    // Firefox also holds a lock on .parentlock while it runs.
    const int fd = ::open((profileDir / ".parentlock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // F_GETLK takes no lock: it reports a lock that would block this one, or sets l_type to
    // F_UNLCK when none would. Locks held by the calling process itself do not show.
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    if (!held) return std::nullopt;
    return probe.l_pid;
}

bool FirefoxRunning(const fs::path& profileDir) {
    return FirefoxPid(profileDir).has_value();
}

}  // namespace tervalon::linux_layer
