#pragma once
// A WebSocket client over a plain TCP socket, for loopback peers only. Every
// operation waits at most until the deadline it is given, by the rule of
// files/descriptors.h, and never turns an event loop, so the user-interface
// thread can call it directly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/chromium/web_socket_frame.h"

namespace tervalon::linux_layer {

using SteadyClock = std::chrono::steady_clock;

// Whether a host is one the layer may contact: 127.0.0.1 or ::1, written as
// an address (a name could resolve anywhere).
bool IsLoopbackHost(std::string_view host);

class WebSocketClient {
public:
    WebSocketClient() = default;
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;
    ~WebSocketClient();

    // Connects and completes the opening handshake. A host that is not
    // loopback is refused without any attempt to reach it.
    bool connect(const std::string& host, std::uint16_t port, const std::string& path,
                 SteadyClock::time_point deadline);
    bool isOpen() const { return fd_ >= 0; }
    // The socket's descriptor while open, for watching it for input.
    int descriptor() const { return fd_; }
    // Called just before the socket is closed, whatever closes it.
    void setClosingHook(std::function<void()> hook) { closing_ = std::move(hook); }
    // Sends a close frame when still open, then drops the socket.
    void close();

    bool sendText(std::string_view text, SteadyClock::time_point deadline);
    // The next whole text message. Bytes are waited for until the deadline at
    // most (not at all when `wait` is false), and the work stops there too:
    // a peer that floods frames which make no message cannot hold the caller
    // past it. A deadline in the past still handles a frame or reads once.
    // Pings are answered on the way; a close from the peer, a broken stream
    // or a message above ws::kMaxMessageBytes closes.
    std::optional<std::string> receive(SteadyClock::time_point deadline, bool wait = true);
    // Whether frames that have come wait to be handled; the socket's
    // readiness no longer tells of them.
    bool backlog() const { return decoder_.hasFrame(); }
    // When bytes last came from the peer.
    SteadyClock::time_point lastHeard() const { return lastHeard_; }

private:
    bool sendFrame(ws::Opcode opcode, std::string_view payload, SteadyClock::time_point deadline);
    // Reads the answer to the opening handshake and checks it against the
    // key sent; bytes after it are kept as frames.
    bool readHandshake(const std::string& key, SteadyClock::time_point deadline);
    // Reads what is there, a bounded amount, waiting until the deadline for
    // the first byte. False when nothing came; closes on end of stream or
    // error.
    bool readSome(SteadyClock::time_point deadline);
    // Takes one frame into the message being put together; the message once
    // it is whole and text.
    std::optional<std::string> take(ws::Frame frame);
    void drop();
    void closeDescriptor();

    int fd_ = -1;
    std::function<void()> closing_;
    ws::FrameDecoder decoder_;
    std::string message_;  // a fragmented message being put together
    bool inMessage_ = false;
    bool messageIsText_ = false;
    SteadyClock::time_point lastHeard_{};
};

}  // namespace tervalon::linux_layer
