#pragma once
// WebSocket frames (RFC 6455) as bytes: what the client sends and what it
// takes apart from the stream it reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervalon::linux_layer::ws {

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct Frame {
    bool fin = true;
    Opcode opcode = Opcode::Text;
    std::string payload;  // unmasked
    bool operator==(const Frame&) const = default;
};

using MaskKey = std::array<std::uint8_t, 4>;

// One frame as bytes; a client masks every frame it sends, a server none.
std::string EncodeFrame(Opcode opcode, std::string_view payload, bool fin, const std::optional<MaskKey>& mask);

// Cuts a byte stream into frames. A stream that breaks the framing rules
// (reserved bits, unknown opcodes, oversized or fragmented control frames,
// a payload above the limit) puts the decoder in a failed state for good.
class FrameDecoder {
public:
    explicit FrameDecoder(std::size_t maxPayload = 64 * 1024 * 1024) : maxPayload_(maxPayload) {}
    void feed(std::string_view bytes);
    // The next whole frame, or nullopt when more bytes are needed or failed().
    std::optional<Frame> next();
    bool failed() const { return failed_; }
    void reset();

private:
    std::string buffer_;
    std::size_t maxPayload_;
    bool failed_ = false;
};

// The Sec-WebSocket-Accept value a server must answer to a key.
std::string AcceptKey(std::string_view key);

}  // namespace tervalon::linux_layer::ws
