#include "platform/linux/chromium/web_socket_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/linux/files/descriptors.h"
#include "platform/linux/files/trim.h"

namespace tervalon::linux_layer {

namespace {

constexpr std::size_t kMaxHandshakeBytes = 16 * 1024;
// What one read takes from the socket at most, so that the frames of one
// read are few enough to handle before the caller's deadline is looked at.
constexpr std::size_t kReadChunk = 64 * 1024;

// Masking keys and handshake nonces must not be guessable by a page in the
// browser, so they come from the system's strong random source.
bool RandomBytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // The call may give fewer bytes than asked for, so the loop goes on from where it stopped.
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether the handshake answer switches protocols with the right accept value.
bool CheckHandshake(std::string_view head, const std::string& expectedAccept) {
    const auto lineEnd = head.find("\r\n");
    const std::string_view status = head.substr(0, lineEnd);
    if (status.rfind("HTTP/1.1 101", 0) != 0) return false;
    bool accepted = false;
    std::size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        const auto end = head.find("\r\n", pos);
        // The head comes without its closing blank line, so the last header has no line end and
        // runs to the end of the text.
        const std::string_view line = head.substr(pos, end == std::string_view::npos ? head.size() - pos : end - pos);
        const auto colon = line.find(':');
        // Header names are compared without regard to case, the accept value exactly, as case
        // matters in base64. If the header is repeated, the last one decides.
        if (colon != std::string_view::npos && Lower(std::string(line.substr(0, colon))) == "sec-websocket-accept") {
            accepted = Trim(line.substr(colon + 1), " \t\r") == expectedAccept;
        }
        if (end == std::string_view::npos) break;
        pos = end + 2;
    }
    return accepted;
}

// Whether a path may go into the request line: absolute, and without
// spaces or control characters that could add lines or words of its own.
bool IsRequestPath(const std::string& path) {
    return !path.empty() && path.front() == '/' &&
           std::none_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// A non-blocking TCP socket of the host's family, or -1.
int OpenSocket(const std::string& host) {
    const int fd = ::socket(host == "::1" ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Connects the socket to the loopback address of the host's family by the
// deadline.
bool ConnectLoopback(int fd, const std::string& host, std::uint16_t port, SteadyClock::time_point deadline) {
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (host == "::1") {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        a6->sin6_addr = in6addr_loopback;
        addressLength = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(port);
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addressLength = sizeof(sockaddr_in);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), addressLength) == 0) return true;
    if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// The opening handshake's request for a fresh key.
std::string HandshakeRequest(const std::string& host, std::uint16_t port, const std::string& path,
                             const std::string& key) {
    // No Origin header: the browser only admits origins it was told to.
    const std::string hostHeader = host == "::1" ? "[::1]" : host;
    return "GET " + path + " HTTP/1.1\r\nHost: " + hostHeader + ":" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "::1";
}

WebSocketClient::~WebSocketClient() {
    drop();
}

// The hook runs while the descriptor is still valid, so a watcher can let go before the system may
// reuse the number. Further calls do nothing, so the hook runs once for each socket.
void WebSocketClient::closeDescriptor() {
    if (fd_ < 0) return;
    if (closing_) closing_();
    ::close(fd_);
    fd_ = -1;
}

void WebSocketClient::drop() {
    closeDescriptor();
    // Bytes left from this connection must not be decoded as the start of the next.
    decoder_.reset();
    std::string().swap(message_);  // a dropped message may have been large
    inMessage_ = false;
}

// The payload is the status code 1000, normal closure, high byte first: 0x03E8. The connection is
// dropped whether or not the frame could be sent.
void WebSocketClient::close() {
    if (fd_ < 0) return;
    // A courtesy only: the peer may be gone, so this does not wait.
    (void)sendFrame(ws::Opcode::Close, std::string_view("\x03\xE8", 2), SteadyClock::now());
    drop();
}

bool WebSocketClient::connect(const std::string& host, std::uint16_t port, const std::string& path,
                              SteadyClock::time_point deadline) {
    drop();
    if (!IsLoopbackHost(host) || port == 0 || !IsRequestPath(path)) return false;
    fd_ = OpenSocket(host);
    if (fd_ < 0) return false;
    std::array<char, 16> nonce{};
    if (!ConnectLoopback(fd_, host, port, deadline) || !RandomBytes(nonce.data(), nonce.size())) {
        drop();
        return false;
    }
    const std::string key = QByteArray(nonce.data(), nonce.size()).toBase64().toStdString();
    if (!WriteAll(fd_, HandshakeRequest(host, port, path, key), deadline) || !readHandshake(key, deadline)) {
        drop();
        return false;
    }
    lastHeard_ = SteadyClock::now();
    return true;
}

bool WebSocketClient::readHandshake(const std::string& key, SteadyClock::time_point deadline) {
    std::string head;
    for (;;) {
        const auto end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            if (!CheckHandshake(std::string_view(head).substr(0, end), ws::AcceptKey(key))) return false;
            // Frames the peer sent right after its answer.
            decoder_.feed(std::string_view(head).substr(end + 4));
            return true;
        }
        if (head.size() > kMaxHandshakeBytes || !WaitFor(fd_, POLLIN, deadline)) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            head.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
    }
}

bool WebSocketClient::sendFrame(ws::Opcode opcode, std::string_view payload, SteadyClock::time_point deadline) {
    if (fd_ < 0) return false;
    ws::MaskKey mask{};
    if (!RandomBytes(mask.data(), mask.size())) return false;
    return WriteAll(fd_, ws::EncodeFrame(opcode, payload, mask), deadline);
}

bool WebSocketClient::sendText(std::string_view text, SteadyClock::time_point deadline) {
    if (sendFrame(ws::Opcode::Text, text, deadline)) return true;
    // Half a frame on the wire spoils the stream for good.
    drop();
    return false;
}

// Only the first byte is waited for. Full reads of 16384 bytes go on until 65536 have come, so one
// call takes four at most.
bool WebSocketClient::readSome(SteadyClock::time_point deadline) {
    if (!WaitFor(fd_, POLLIN, deadline)) return false;
    std::size_t got = 0;
    while (got < kReadChunk) {
        char buffer[16384];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            got += static_cast<std::size_t>(n);
            lastHeard_ = SteadyClock::now();
            // A short read means the socket was empty just then, which saves a further call to
            // find out.
            if (static_cast<std::size_t>(n) < sizeof buffer) break;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else {
            // Frames already read are still handed out; the socket is done.
            closeDescriptor();
            break;
        }
    }
    // True even if the stream ended right after the bytes, so that receive() can go on to the
    // frames they hold.
    return got > 0;
}

// Control frames may come between the fragments of a message, so those cases return without adding
// to it. Data frames go on to the common end: text "ab" without the final mark, then a
// continuation "cd" with it, gives "abcd".
std::optional<std::string> WebSocketClient::take(ws::Frame frame) {
    switch (frame.opcode) {
        case ws::Opcode::Ping:
            // The pong has its own 50 ms, whatever the caller's deadline. A failed one drops the
            // connection, since half a frame may have been sent.
            if (fd_ >= 0 &&
                !sendFrame(ws::Opcode::Pong, frame.payload, SteadyClock::now() + std::chrono::milliseconds(50)))
                drop();
            return std::nullopt;
        case ws::Opcode::Pong:
            return std::nullopt;
        case ws::Opcode::Close:
            close();
            return std::nullopt;
        case ws::Opcode::Text:
        case ws::Opcode::Binary:
            if (inMessage_) {  // a new message inside an unfinished one
                drop();
                return std::nullopt;
            }
            message_ = std::move(frame.payload);
            messageIsText_ = frame.opcode == ws::Opcode::Text;
            break;
        case ws::Opcode::Continuation:
            // The limit applies to the message as a whole, so many small fragments cannot add up
            // past it.
            if (!inMessage_ || frame.payload.size() > ws::kMaxMessageBytes - message_.size()) {
                drop();
                return std::nullopt;
            }
            message_ += frame.payload;
            break;
    }
    inMessage_ = !frame.fin;
    if (inMessage_) return std::nullopt;
    std::string done = std::move(message_);
    message_.clear();
    // Binary messages are put together like text, to keep track of the fragments, but are not
    // handed out.
    if (!messageIsText_) return std::nullopt;
    return done;
}

// Frames already decoded come before the socket, whose readiness says nothing about them. The time
// is looked at after a frame is handled, so progress is made even when the deadline has passed.
std::optional<std::string> WebSocketClient::receive(SteadyClock::time_point deadline, bool wait) {
    for (;;) {
        while (auto frame = decoder_.next()) {
            if (auto message = take(std::move(*frame))) return message;
            if (fd_ < 0 || SteadyClock::now() >= deadline) return std::nullopt;
        }
        // Reached when no whole frame is left, so dropping loses at most an incomplete one.
        if (decoder_.failed() || fd_ < 0) {
            drop();
            return std::nullopt;
        }
        // Without waiting, the current time serves as the deadline and poll() returns at once. If
        // time runs out during the read, the new frames stay in the decoder for the next call, and
        // backlog() tells of them.
        if (!readSome(wait ? deadline : SteadyClock::now()) || SteadyClock::now() >= deadline) return std::nullopt;
    }
}

}  // namespace tervalon::linux_layer
