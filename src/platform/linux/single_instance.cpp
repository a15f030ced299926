#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/linux/xdg_paths.h"

namespace tervalon::linux_layer {

namespace {

// The application window's handle in every instance; the main window's
// handle comes from the toolkit.
constexpr WindowHandle kApplicationWindow = 0x10;
constexpr int kReplyTimeoutMs = 1000;

// A folder of our own: created 0700, and refused when it is someone else's
// or a link, so no other user can plant or reach our socket.
bool PrivateDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

bool SocketAddress(const std::string& directory, sockaddr_un& address) {
    const std::string path = directory + "/instance.sock";
    if (path.size() >= sizeof address.sun_path) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool WriteAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one line, waiting at most timeoutMs in all.
std::optional<std::string> ReadLine(int fd, int timeoutMs) {
    std::string line;
    char c = 0;
    while (line.size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return std::nullopt;
}

WindowHandle ParseHandle(const std::string& s) {
    try {
        return static_cast<WindowHandle>(std::stoul(s));
    } catch (...) {
        return kNoWindow;
    }
}

}  // namespace

std::string InstanceDirectory() {
    const auto runtime = RuntimeDir();
    if (!runtime.empty()) return (runtime / "Tervalon").string();
    return "/tmp/tervalon-" + std::to_string(getuid());
}

InstanceEndpoint::InstanceEndpoint(std::string directory) : directory_(std::move(directory)) {}

InstanceEndpoint::~InstanceEndpoint() {
    notifier_.reset();
    if (listenFd_ >= 0) {
        sockaddr_un address{};
        if (SocketAddress(directory_, address)) unlink(address.sun_path);
        close(listenFd_);
    }
    if (lockFd_ >= 0) close(lockFd_);
}

bool InstanceEndpoint::acquire() {
    if (lockFd_ >= 0) return true;
    if (!PrivateDirectory(directory_)) return true;  // no place to coordinate: run alone
    const std::string lockPath = directory_ + "/instance.lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    lockFd_ = fd;
    if (onLockTaken_) onLockTaken_();
    listen();
    return true;
}

void InstanceEndpoint::listen() {
    sockaddr_un address{};
    if (!SocketAddress(directory_, address)) return;
    // We hold the lock, so a socket file still there is a dead instance's.
    unlink(address.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    const mode_t old = umask(077);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || ::listen(fd, 4) != 0) {
        close(fd);
        return;
    }
    listenFd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { accept(); });
}

void InstanceEndpoint::accept() {
    const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    // Only our own user may talk to us.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid()) {
        if (auto request = ReadLine(client, kReplyTimeoutMs)) WriteAll(client, answer(*request) + "\n");
    }
    close(client);
}

std::string InstanceEndpoint::answer(const std::string& request) {
    const auto space = request.find(' ');
    const std::string verb = request.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : request.substr(space + 1);
    if (verb == "FIND") {
        // FIND <class> TAB <title>
        const auto tab = rest.find('\t');
        if (tab == std::string::npos || !owner_.title) return "0";
        const bool match = fromUtf8(rest.substr(0, tab)) == kApplicationWindowClass &&
                           fromUtf8(rest.substr(tab + 1)) == owner_.title();
        return match ? std::to_string(kApplicationWindow) : "0";
    }
    const WindowHandle main = owner_.mainWindow ? owner_.mainWindow() : kNoWindow;
    if (verb == "ABOVE") return ParseHandle(rest) == kApplicationWindow ? std::to_string(main) : "0";
    if (verb == "RESTORE" || verb == "FOREGROUND") {
        if (main == kNoWindow || ParseHandle(rest) != main) return "ERROR";
        auto& action = verb == "RESTORE" ? owner_.restore : owner_.foreground;
        if (action) action();
        return "OK";
    }
    return "ERROR";
}

std::optional<std::string> EndpointWindowLookup::ask(const std::string& request) {
    sockaddr_un address{};
    if (!SocketAddress(directory_, address)) return std::nullopt;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && WriteAll(fd, request + "\n")) {
        reply = ReadLine(fd, kReplyTimeoutMs);
    }
    close(fd);
    return reply;
}

Result<WindowHandle> EndpointWindowLookup::findWindow(const Text& className, const Text& title) {
    // No instance answering is no failure: nothing is found.
    const auto reply = ask("FIND " + toUtf8(className) + "\t" + toUtf8(title));
    return reply ? ParseHandle(*reply) : kNoWindow;
}

Result<WindowHandle> EndpointWindowLookup::getWindow(WindowHandle window, std::uint32_t relation) {
    if (relation != kGwHwndPrev) return kNoWindow;
    const auto reply = ask("ABOVE " + std::to_string(window));
    if (!reply) return Failure{};
    return ParseHandle(*reply);
}

Status EndpointWindowLookup::openIcon(WindowHandle window) {
    const auto reply = ask("RESTORE " + std::to_string(window));
    return reply && *reply == "OK" ? Status{} : Status{Failure{}};
}

Status EndpointWindowLookup::setForegroundWindow(WindowHandle window) {
    const auto reply = ask("FOREGROUND " + std::to_string(window));
    return reply && *reply == "OK" ? Status{} : Status{Failure{}};
}

}  // namespace tervalon::linux_layer
