#include "platform/linux/companion/companion_socket.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/linux/files/descriptors.h"

namespace tervalon::linux_layer {

namespace {

using companion::Channel;
using companion::Clock;

// Connections taken per turn of the event loop.
constexpr int kAcceptsPerTurn = 16;

// One host's connection: the socket, with what could not be written yet.
class SocketChannel : public Channel {
public:
    SocketChannel(int fd, long peerPid) : fd_(fd), peerPid_(peerPid) {
        readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, [this] {
            if (readable_) readable_();
        });
        writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
        writeNotifier_->setEnabled(false);
        QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, [this] {
            if (!flush() && readable_) readable_();  // the reader learns of the break
        });
    }
    ~SocketChannel() override { close(); }

    int fd() const { return fd_; }

    Received receive(char* buffer, std::size_t size) override {
        if (!broken_.empty()) return {0, false, broken_};
        if (fd_ < 0) return {0, true, {}};
        for (;;) {
            const ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
            if (n < 0) return {0, false, std::string("reading failed: ") + std::strerror(errno)};
            if (n == 0) return {0, true, {}};
            return {static_cast<std::size_t>(n), false, {}};
        }
    }

    bool send(std::string_view bytes, std::string& error) override {
        if (fd_ < 0 || !broken_.empty()) {
            error = broken_.empty() ? "writing failed: the connection is closed" : broken_;
            return false;
        }
        outbox_.append(bytes);
        if (!flush()) {
            error = broken_;
            return false;
        }
        return true;
    }

    std::size_t queued() const override { return outbox_.size() - offset_; }

    void onReadable(std::function<void()> handler) override { readable_ = std::move(handler); }

    void close() override {
        if (fd_ < 0) return;
        // A watch left on a closed descriptor would fire for whatever file
        // gets its number next.
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
        ::close(fd_);
        fd_ = -1;
        outbox_.clear();
        offset_ = 0;
        readable_ = nullptr;
    }

    long peerPid() const override { return peerPid_; }

    // Writes what the socket takes now; false once it is broken.
    bool flush() {
        while (fd_ >= 0 && broken_.empty() && offset_ < outbox_.size()) {
            const ssize_t n =
                ::send(fd_, outbox_.data() + offset_, outbox_.size() - offset_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                broken_ = std::string("writing failed: ") + std::strerror(n < 0 ? errno : EPIPE);
                break;
            }
            offset_ += static_cast<std::size_t>(n);
        }
        if (fd_ < 0) return false;
        if (!broken_.empty()) {
            writeNotifier_->setEnabled(false);
            return false;
        }
        if (offset_ == outbox_.size()) {
            outbox_.clear();
            offset_ = 0;
        } else if (offset_ >= outbox_.size() / 2) {
            outbox_.erase(0, offset_);
            offset_ = 0;
        }
        writeNotifier_->setEnabled(!outbox_.empty());
        return true;
    }

private:
    int fd_;
    long peerPid_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    std::function<void()> readable_;
    std::string outbox_;
    std::size_t offset_ = 0;
    std::string broken_;
};

}  // namespace

CompanionSocket::CompanionSocket(std::string path) : path_(std::move(path)), context_(std::make_unique<QObject>()) {}

CompanionSocket::~CompanionSocket() {
    notifier_.reset();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

bool CompanionSocket::listen(std::function<void(std::unique_ptr<Channel>)> accepted) {
    if (listenFd_ >= 0) return true;
    sockaddr_un address{};
    if (path_.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    // Only the running instance listens, so a socket file still there is
    // a dead instance's.
    ::unlink(path_.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const mode_t old = umask(077);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "tervalon: companion: cannot listen at %s: %s\n", path_.c_str(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    accepted_ = std::move(accepted);
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { accept(); });
    return true;
}

void CompanionSocket::accept() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // What a browser shows is the user's own business.
        const auto peer = PeerOfThisUser(fd);
        if (!peer) {
            std::fprintf(stderr, "tervalon: companion: refused a connection from another user\n");
            ::close(fd);
            continue;
        }
        accepted_(std::make_unique<SocketChannel>(fd, *peer));
    }
}

void CompanionSocket::wait(const std::vector<Channel*>& channels, Clock::time_point deadline) {
    std::vector<SocketChannel*> sockets;
    std::vector<pollfd> fds;
    for (Channel* channel : channels) {
        auto* socket = static_cast<SocketChannel*>(channel);
        if (!socket || socket->fd() < 0) return;  // gone: there is news to read at once
        sockets.push_back(socket);
        fds.push_back({socket->fd(), static_cast<short>(POLLIN | (socket->queued() > 0 ? POLLOUT : 0)), 0});
    }
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        bool news = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLOUT) != 0 && !sockets[i]->flush()) news = true;
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) news = true;
            fds[i].events = static_cast<short>(POLLIN | (sockets[i]->queued() > 0 ? POLLOUT : 0));
        }
        if (news) return;
    }
}

void CompanionSocket::later(std::function<void()> call) {
    QTimer::singleShot(0, context_.get(), std::move(call));
}

long CompanionSocket::parentOf(long pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat(1024, '\0');
    in.read(stat.data(), static_cast<std::streamsize>(stat.size()));
    stat.resize(static_cast<std::size_t>(in.gcount()));
    // "<pid> (<name>) <state> <ppid> ...": the name may hold anything, also ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    return fields >> state >> parent ? parent : 0;
}

bool CompanionSocket::ended(long pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace tervalon::linux_layer
