/*
 * Finds the process that uses a Firefox profile by asking two sources in turn. The profile's
 * "lock" link is tried first, and a dead or unreadable pid there falls through to the file lock on
 * .parentlock.
 */
#include "platform/linux/profiles/firefox_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

namespace tervalon::linux_layer {

namespace fs = std::filesystem;

namespace {

// Nine digits at most keep the number within a 32-bit pid_t, so neither stol nor the cast can
// overflow.
std::optional<long> LivePid(const std::string& pidText) {
    if (pidText.empty() || pidText.size() > 9 ||
        !std::all_of(pidText.begin(), pidText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    // Signal 0 sends nothing and just tests for the process; EPERM means it exists under another
    // user.
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<long> FirefoxPid(const fs::path& profileDir) {
    char target[PATH_MAX];
    const std::string link = (profileDir / "lock").string();
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) {
        const std::string value(target, static_cast<std::size_t>(n));
        // From "host:+4321" the text after the last ":+" is "4321".
        const auto plus = value.rfind(":+");
        if (plus != std::string::npos) {
            if (auto pid = LivePid(value.substr(plus + 2))) return pid;
        }
    }
    // Firefox also holds a lock on .parentlock while it runs.
    const int fd = ::open((profileDir / ".parentlock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct flock probe {};
    // F_GETLK takes no lock: it overwrites probe with a conflicting lock, or sets F_UNLCK when
    // there is none.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    if (!held) return std::nullopt;
    return probe.l_pid;
}

bool FirefoxRunning(const fs::path& profileDir) {
    return FirefoxPid(profileDir).has_value();
}

}  // namespace tervalon::linux_layer
