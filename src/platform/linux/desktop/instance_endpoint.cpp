#include "platform/linux/desktop/instance_endpoint.h"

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

#include "platform/linux/desktop/instance_requests.h"
#include "platform/linux/files/descriptors.h"
#include "platform/linux/files/folders.h"
#include "platform/linux/files/xdg_paths.h"

namespace tervalon::linux_layer {

namespace {

using Clock = std::chrono::steady_clock;

// Requests being read at once; more are refused until some end.
constexpr std::size_t kMaxRequests = 16;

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

}  // namespace tervalon::linux_layer
