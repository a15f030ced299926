#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/files/folders.h"
#include "platform/linux/files/xdg_paths.h"

namespace tervalon::linux_layer {

namespace {

using Clock = std::chrono::steady_clock;

// The application window's handle in every instance; the main window's
// handle comes from the toolkit.
constexpr WindowHandle kApplicationWindow = 0x10;
// The whole of one request, from connecting to the answer, on either side.
constexpr std::chrono::milliseconds kRequestTime{1000};
constexpr std::size_t kMaxLine = 4096;
// Requests being read at once; more are refused until some end.
constexpr std::size_t kMaxRequests = 16;

bool SocketAddress(const std::string& directory, sockaddr_un& address) {
    const std::string path = directory + "/instance.sock";
    if (path.size() >= sizeof address.sun_path) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsUs(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

// Waits until the socket is ready or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

bool WriteAll(int fd, const std::string& s, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && WaitFor(fd, POLLOUT, deadline)) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Reads one line, all of it before the deadline.
std::optional<std::string> ReadLine(int fd, Clock::time_point deadline) {
    std::string line;
    while (line.size() <= kMaxLine) {
        if (const auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
        char buffer[512];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            line.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && WaitFor(fd, POLLIN, deadline)) {
            continue;
        } else {
            return std::nullopt;
        }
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

InstanceEndpoint::InstanceEndpoint(std::string directory) : directory_(std::move(directory)) {}

InstanceEndpoint::~InstanceEndpoint() {
    for (Request& r : requests_) finish(r);
    requests_.clear();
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
    // Nowhere of our own to coordinate (say, a home that cannot be written):
    // run alone rather than not at all.
    if (MakePrivateFolder(directory_)) return true;
    const std::string lockPath = directory_ + "/instance.lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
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
    expiry_ = std::make_unique<QTimer>();
    expiry_->setSingleShot(true);
    QObject::connect(expiry_.get(), &QTimer::timeout, [this] { expire(); });
}

void InstanceEndpoint::accept() {
    expire();
    // A request is read as its bytes come, so a slow or silent client never
    // holds the window; each has one deadline for the whole of it.
    for (std::size_t i = 0; i < kMaxRequests; ++i) {
        const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) break;
        // Only our own user may talk to us.
        if (!PeerIsUs(client) || requests_.size() >= kMaxRequests) {
            close(client);
            continue;
        }
        Request& r = requests_.emplace_back();
        r.fd = client;
        r.deadline = Clock::now() + kRequestTime;
        r.notifier = std::make_unique<QSocketNotifier>(client, QSocketNotifier::Read);
        QObject::connect(r.notifier.get(), &QSocketNotifier::activated, [this, &r] { read(r); });
    }
    if (!requests_.empty() && !expiry_->isActive()) expiry_->start(kRequestTime);
}

void InstanceEndpoint::read(Request& r) {
    if (r.fd < 0) return;
    char buffer[512];
    for (;;) {
        const ssize_t n = recv(r.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;  // the rest comes later
        if (n <= 0) break;                     // gone, or an error
        r.line.append(buffer, static_cast<std::size_t>(n));
        if (const auto nl = r.line.find('\n'); nl != std::string::npos) {
            // An answer is a few bytes: it fits the socket's buffer at once.
            const std::string reply = answer(r.line.substr(0, nl)) + "\n";
            (void)!send(r.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            break;
        }
        if (r.line.size() > kMaxLine) break;
    }
    finish(r);
}

void InstanceEndpoint::finish(Request& r) {
    if (r.fd < 0) return;
    // A watch left on a closed descriptor would fire for whatever file gets
    // its number next.
    r.notifier->setEnabled(false);
    close(r.fd);
    r.fd = -1;
}

void InstanceEndpoint::expire() {
    const auto now = Clock::now();
    for (Request& r : requests_) {
        if (r.deadline <= now) finish(r);
    }
    requests_.remove_if([](const Request& r) { return r.fd < 0; });
    if (requests_.empty() || !expiry_) return;
    const auto next = std::min_element(requests_.begin(), requests_.end(), [](const Request& a, const Request& b) {
                          return a.deadline < b.deadline;
                      })->deadline;
    expiry_->start(std::max<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(next - now) + std::chrono::milliseconds(1),
        std::chrono::milliseconds(1)));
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
    const auto deadline = Clock::now() + kRequestTime;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> reply;
    // The socket's folder is private, but the answer must come from our own
    // user all the same.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && PeerIsUs(fd) &&
        WriteAll(fd, request + "\n", deadline)) {
        reply = ReadLine(fd, deadline);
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
