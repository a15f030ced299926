// The companion's native messaging host. The browser starts it for the
// companion extension and talks to it on stdin and stdout; it passes whole,
// valid messages between the extension and the running Tervalon, and keeps
// the browser's connection alive while Tervalon is not running.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/companion/message_frames.h"
#include "platform/linux/single_instance.h"

namespace {

using namespace tervalon::linux_layer;
using Clock = std::chrono::steady_clock;

constexpr const char* kName = "tervalon-companion-host";
// Tervalon is looked for again this often while it is not running.
constexpr std::chrono::milliseconds kRetryPeriod{1000};
// Chromium ends a host that sends it a message over 1 MB.
constexpr std::size_t kMaxToBrowser = 1024 * 1024;
// Room for two of the largest messages; a Tervalon that falls further behind
// is dropped (it asks for a whole picture again when it comes back).
constexpr std::size_t kMaxQueuedToTervalon = 2 * kMaxCompanionMessage + 64;
// Tervalon is read only while this much is not yet written to the browser.
constexpr std::size_t kMaxQueuedToBrowser = kMaxToBrowser;
constexpr std::size_t kReadChunk = 64 * 1024;

struct Caller {
    const char* browser;
    std::string extension;
};

// Chromium passes the extension's origin as the first argument; Firefox the
// manifest's path and then the extension's id.
std::optional<Caller> IdentifyCaller(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], TERVALON_COMPANION_CHROMIUM_ORIGIN) == 0) return Caller{"chromium", argv[1]};
    if (argc >= 3 && std::strcmp(argv[2], TERVALON_COMPANION_FIREFOX_ID) == 0) return Caller{"firefox", argv[2]};
    return std::nullopt;
}

void Log(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", kName, line.c_str());
}

// An argument the browser passed, as it goes into a log line: short, and
// nothing that breaks the line.
std::string Printable(const char* argument) {
    std::string out(argument, strnlen(argument, 200));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

// Bytes waiting to be written to a descriptor that does not block.
struct Outbox {
    std::string bytes;
    std::size_t offset = 0;

    std::size_t pending() const { return bytes.size() - offset; }
    void add(const std::string& frame) {
        if (offset == bytes.size()) {
            bytes.clear();
            offset = 0;
        }
        bytes += frame;
    }
    void clear() {
        bytes.clear();
        offset = 0;
    }
    // False when the descriptor is broken.
    bool flush(int fd, bool socket) {
        while (pending() > 0) {
            const ssize_t n = socket ? send(fd, bytes.data() + offset, pending(), MSG_NOSIGNAL)
                                     : write(fd, bytes.data() + offset, pending());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) return false;
            offset += static_cast<std::size_t>(n);
        }
        if (offset > 0 && offset >= bytes.size() / 2) {
            bytes.erase(0, offset);
            offset = 0;
        }
        return true;
    }
};

class Relay {
public:
    explicit Relay(Caller caller) : caller_(std::move(caller)) {}

    int run() {
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        connect();
        for (;;) {
            pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {STDOUT_FILENO, 0, 0}, {socket_, 0, 0}};
            if (toBrowser_.pending() > 0) fds[1].events = POLLOUT;
            if (socket_ >= 0) {
                if (toBrowser_.pending() < kMaxQueuedToBrowser) fds[2].events |= POLLIN;
                if (toTervalon_.pending() > 0) fds[2].events |= POLLOUT;
            }
            int timeout = -1;
            if (socket_ < 0) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextAttempt_ - Clock::now());
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
            }
            const int ready = poll(fds, socket_ >= 0 ? 3 : 2, timeout);
            if (ready < 0 && errno != EINTR) {
                Log(std::string("poll failed: ") + std::strerror(errno));
                return 1;
            }
            if (fds[0].revents != 0) {
                if (auto status = readBrowser()) return *status;
            }
            if (toBrowser_.pending() > 0 && !toBrowser_.flush(STDOUT_FILENO, false)) return 0;  // the browser went
            if (socket_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) readTervalon();
            if (socket_ >= 0 && toTervalon_.pending() > 0 && !toTervalon_.flush(socket_, true))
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
        if (n == 0) {
            if (fromBrowser_.midMessage()) {
                Log("the browser's connection ended in the middle of a message");
                return 1;
            }
            return 0;
        }
        fromBrowser_.append(chunk, static_cast<std::size_t>(n));
        while (auto message = fromBrowser_.next()) {
            if (!IsJsonObject(*message)) {
                Log("a message from the browser is not a JSON object; ending the connection");
                return 1;
            }
            // Without Tervalon there is nobody to tell; it asks for a whole
            // picture when it connects.
            if (socket_ < 0) continue;
            toTervalon_.add(EncodeFrame(*message, FrameOrder::LittleEndian));
            if (toTervalon_.pending() > kMaxQueuedToTervalon) {
                disconnect("Tervalon is not reading; dropped the connection to it");
            }
        }
        if (fromBrowser_.tooLarge()) {
            Log("a message from the browser announces " + std::to_string(fromBrowser_.announcedSize()) +
                " bytes, over the limit of " + std::to_string(kMaxCompanionMessage) + "; ending the connection");
            return 1;
        }
        return std::nullopt;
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
        fromTervalon_.append(chunk, static_cast<std::size_t>(n));
        while (auto message = fromTervalon_.next()) {
            if (message->size() > kMaxToBrowser || !IsJsonObject(*message)) {
                disconnect("a message from Tervalon is not a JSON object of at most 1 MiB; dropped the connection");
                return;
            }
            toBrowser_.add(EncodeFrame(*message, FrameOrder::Native));
        }
        if (fromTervalon_.tooLarge()) disconnect("a message from Tervalon is over the limit; dropped the connection");
    }

    void connect() {
        nextAttempt_ = Clock::now() + kRetryPeriod;
        const std::string path = InstanceDirectory() + "/companion";
        sockaddr_un address{};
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
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
            Log("the companion socket belongs to another user; not using it");
            close(fd);
            return;
        }
        socket_ = fd;
        fromTervalon_ = FrameReader(FrameOrder::LittleEndian);
        toTervalon_.clear();
        const QJsonObject hello{{"type", "hello"},
                                {"protocol", 1},
                                {"browser", caller_.browser},
                                {"extension", QString::fromStdString(caller_.extension)},
                                {"browserPid", static_cast<qint64>(getppid())}};
        const QByteArray bytes = QJsonDocument(hello).toJson(QJsonDocument::Compact);
        toTervalon_.add(EncodeFrame(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                    FrameOrder::LittleEndian));
        toBrowser_.add(EncodeFrame(R"({"type":"resync"})", FrameOrder::Native));
        Log("connected to Tervalon");
    }

    void disconnect(const std::string& why) {
        Log(why);
        close(socket_);
        socket_ = -1;
        toTervalon_.clear();
        nextAttempt_ = Clock::now() + kRetryPeriod;
    }

    Caller caller_;
    int socket_ = -1;
    Clock::time_point nextAttempt_{};
    FrameReader fromBrowser_{FrameOrder::Native};
    FrameReader fromTervalon_{FrameOrder::LittleEndian};
    Outbox toBrowser_;
    Outbox toTervalon_;
};

}  // namespace

int main(int argc, char** argv) {
    const auto caller = IdentifyCaller(argc, argv);
    if (!caller) {
        Log("not started by the Tervalon companion extension (caller: " + (argc >= 2 ? Printable(argv[1]) : "none") +
            (argc >= 3 ? " " + Printable(argv[2]) : std::string()) + "); exiting");
        return 2;
    }
    // A reader that has gone shows as a failed write, not a signal.
    signal(SIGPIPE, SIG_IGN);
    return Relay(*caller).run();
}
