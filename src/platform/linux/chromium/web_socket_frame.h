#pragma once
// WebSocket frames (RFC 6455) as a client sees them: what it sends, and what
// it takes apart from the stream it reads.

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
    std::string payload;
    bool operator==(const Frame&) const = default;
};

using MaskKey = std::array<std::uint8_t, 4>;

// The most a message may hold, whether it comes in one frame or in many. The
// browser's largest messages carry an address (2 MB at most) and a title.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

// One whole frame as a client sends it: masked with the key.
std::string EncodeFrame(Opcode opcode, std::string_view payload, const MaskKey& mask);

// Cuts the stream a server sends into frames. A stream that breaks the
// framing rules (reserved bits, unknown opcodes, oversized or fragmented
// control frames, a payload above the limit, or a masked frame, which a
// server must never send) puts the decoder in a failed state for good.
class FrameDecoder {
public:
    explicit FrameDecoder(std::size_t maxPayload = kMaxMessageBytes) : maxPayload_(maxPayload) {}
    void feed(std::string_view bytes);
    // The next whole frame, or nullopt when more bytes are needed or failed().
    std::optional<Frame> next();
    bool failed() const { return failed_; }
    // Whether next() has a frame to give (or a broken one to fail on)
    // without more bytes.
    bool hasFrame() const;
    void reset();

private:
    struct Header;
    // The frame at the front, as far as its bytes have come.
    Header inspect() const;

    std::string buffer_;
    // Where the next frame starts. Frames taken are dropped from the front
    // in bulk, so a stream of many small frames costs time in proportion to
    // its bytes, not to their square.
    std::size_t start_ = 0;
    std::size_t maxPayload_;
    bool failed_ = false;
};

// The Sec-WebSocket-Accept value a server must answer to a key.
std::string AcceptKey(std::string_view key);

}  // namespace tervalon::linux_layer::ws
