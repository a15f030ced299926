#pragma once
// A WebSocket client over a plain TCP socket, for loopback peers only. Every
// operation waits at most until the deadline it is given and never turns an
// event loop, so the user-interface thread can call it directly.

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
    // The next whole text message, waiting until the deadline at most (a
    // deadline in the past reads only what has already arrived). Pings are
    // answered on the way; a close from the peer or a broken stream closes.
    std::optional<std::string> receive(SteadyClock::time_point deadline);

private:
    bool sendFrame(ws::Opcode opcode, std::string_view payload, SteadyClock::time_point deadline);
    bool writeAll(std::string_view bytes, SteadyClock::time_point deadline);
    // Reads what is there, waiting until the deadline for the first byte.
    // False when nothing came; closes on end of stream or error.
    bool readSome(SteadyClock::time_point deadline);
    void drop();
    void closeDescriptor();

    int fd_ = -1;
    std::function<void()> closing_;
    ws::FrameDecoder decoder_;
    std::string message_;  // a fragmented message being put together
    bool inMessage_ = false;
    bool messageIsText_ = false;
};

}  // namespace tervalon::linux_layer
