// The companion's native host on Linux: the browser's pipes on stdin and
// stdout, the socket of the running Tervalon in the user's instance folder,
// one poll loop between them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/companion/host_relay.h"
#include "platform/linux/files/descriptors.h"
#include "platform/linux/files/instance_folder.h"

namespace {

using namespace tervalon::companion;
using Clock = std::chrono::steady_clock;

constexpr const char* kName = "tervalon-companion-host";
constexpr std::size_t kReadChunk = 64 * 1024;

void Log(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", kName, line.c_str());
}

// Writes what the descriptor takes now; false when it is broken.
bool Flush(Outbox& outbox, int fd, bool socket) {
    // Sends from the front of the queue until it is empty or the descriptor would block. A full
    // descriptor still gives true: the rest stays queued, and run asks poll for POLLOUT as long as
    // something is pending.
    while (outbox.pending() > 0) {
        // MSG_NOSIGNAL works only on sockets; for stdout, a pipe whose reader has gone gives EPIPE
        // because main ignores SIGPIPE.
        const ssize_t n = socket ? send(fd, outbox.data(), outbox.pending(), MSG_NOSIGNAL)
                                 : write(fd, outbox.data(), outbox.pending());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        outbox.consume(static_cast<std::size_t>(n));
    }
    return true;
}

// Owns the socket and the poll loop, while the relay holds the queues and judges the bytes. What
// is read goes into the relay, and what it queues is flushed from here. A negative socket_ means
// not connected, and nextAttempt_ matters only then.
class Host {
public:
    // The relay can close the socket itself through the second callback. That callback captures
    // this, so a Host must stay where it was built.
    explicit Host(HostCaller caller) : relay_(std::move(caller), HostRelay::Events{Log, [this] { closeSocket(); }}) {}

    int run() {
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        connect();
        for (;;) {
            pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {STDOUT_FILENO, 0, 0}, {socket_, 0, 0}};
            if (relay_.toBrowser().pending() > 0) fds[1].events = POLLOUT;
            if (socket_ >= 0) {
                // While the relay wants no more input, unread bytes stay in the socket and hold
                // the sender back.
                if (relay_.readTervalon()) fds[2].events |= POLLIN;
                if (relay_.toTervalon().pending() > 0) fds[2].events |= POLLOUT;
            }
            int timeout = -1;
            if (socket_ < 0) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextAttempt_ - Clock::now());
                // A negative timeout would make poll wait forever, so an overdue attempt becomes
                // 0: 400 ms left waits 400, 5 ms late waits 0.
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
            }
            const int ready = poll(fds, socket_ >= 0 ? 3 : 2, timeout);
            // An interrupted poll goes on with every revents still 0, so nothing is read in that
            // pass.
            if (ready < 0 && errno != EINTR) {
                Log(std::string("poll failed: ") + std::strerror(errno));
                return 1;
            }
            if (fds[0].revents != 0) {
                if (auto status = readBrowser()) return *status;
            }
            if (relay_.toBrowser().pending() > 0 && !Flush(relay_.toBrowser(), STDOUT_FILENO, false))
                return 0;  // the browser went
            // socket_ is tested again because handling the browser's bytes may have closed it. A
            // new connection is made only at the end of the pass, so these poll results never get
            // applied to a different socket.
            if (socket_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) readTervalon();
            if (socket_ >= 0 && relay_.toTervalon().pending() > 0 && !Flush(relay_.toTervalon(), socket_, true))
                disconnect("the connection to Tervalon broke");
            if (socket_ < 0 && Clock::now() >= nextAttempt_) connect();
        }
    }

private:
    // Reads what the browser sent; a status when the host is to end.
    std::optional<int> readBrowser() {
        char chunk[kReadChunk];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            Log(std::string("reading from the browser failed: ") + std::strerror(errno));
            return 1;
        }
        // Zero bytes means the browser closed its end; the relay picks the exit status.
        if (n == 0) return relay_.browserEnded();
        // The view points into the local chunk, so it is valid only during this call.
        return relay_.fromBrowser(std::string_view(chunk, static_cast<std::size_t>(n)));
    }

    void readTervalon() {
        char chunk[kReadChunk];
        const ssize_t n = recv(socket_, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
            disconnect(std::string("reading from Tervalon failed: ") + std::strerror(errno));
            return;
        }
        if (n == 0) {
            disconnect("Tervalon closed the connection");
            return;
        }
        relay_.fromTervalon(std::string_view(chunk, static_cast<std::size_t>(n)));
    }

    void connect() {
        // Set before anything can fail, so each early return waits a whole period instead of
        // making the loop spin.
        nextAttempt_ = Clock::now() + HostRelay::kRetryPeriod;
        const std::string path = tervalon::linux_layer::CompanionSocketPath();
        sockaddr_un address{};
        // The path needs room for its NUL: with the 108 bytes Linux gives sun_path, 107 characters
        // fit and 108 do not.
        if (path.size() >= sizeof address.sun_path) return;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return;
        }
        // What the browser shows goes only to a Tervalon of this user.
        if (!tervalon::linux_layer::PeerOfThisUser(fd)) {
            Log("the companion socket belongs to another user; not using it");
            close(fd);
            return;
        }
        // Until here the descriptor is local and each failure closes it; from now on closeSocket
        // does.
        socket_ = fd;
        relay_.connected(static_cast<long>(getppid()));
    }

    void disconnect(const std::string& why) {
        relay_.disconnected(why);
        closeSocket();
    }

    void closeSocket() {
        // The test makes a second call harmless, as when both the relay and disconnect close.
        if (socket_ >= 0) close(socket_);
        socket_ = -1;
        nextAttempt_ = Clock::now() + HostRelay::kRetryPeriod;
    }

    HostRelay relay_;
    int socket_ = -1;
    Clock::time_point nextAttempt_{};
};

}  // namespace

int main(int argc, char** argv) {
    // Leaves out the program name; with an argc of 0 the range is empty rather than reversed.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto caller = IdentifyCaller(arguments, TERVALON_COMPANION_CHROMIUM_ORIGIN, TERVALON_COMPANION_FIREFOX_ID);
    if (!caller) {
        Log("not started by the Tervalon companion extension (caller: " + DescribeArguments(arguments) + "); exiting");
        return 2;
    }
    // A reader that has gone shows as a failed write, not a signal.
    signal(SIGPIPE, SIG_IGN);
    return Host(*caller).run();
}
