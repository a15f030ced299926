#pragma once
// The companion's messages on the wire: a 32-bit length, then that many bytes
// of UTF-8 JSON holding one object. The browser's native messaging puts the
// length in the machine's byte order; the socket to Tervalon in little-endian.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervalon::companion {

// The largest message either side takes: room for a page address of 2 MiB
// written as JSON.
inline constexpr std::size_t kMaxCompanionMessage = 4 * 1024 * 1024;

enum class FrameOrder { Native, LittleEndian };

std::string EncodeFrame(std::string_view payload, FrameOrder order);

// Collects bytes as they arrive and hands out whole messages. It holds at
// most the bytes it was given that are not handed out yet; a length over the
// limit is seen from the header alone, before any of that message is kept.
class FrameReader {
public:
    explicit FrameReader(FrameOrder order, std::size_t limit = kMaxCompanionMessage);

    void append(const char* data, std::size_t size);
    // The next whole message; nullopt while more bytes are needed or once
    // the length in a header was over the limit.
    std::optional<std::string> next();
    bool tooLarge() const { return tooLarge_; }
    // Part of a message has come and the rest has not.
    bool midMessage() const { return buffer_.size() > offset_; }
    std::uint32_t announcedSize() const { return announced_; }

private:
    FrameOrder order_;
    std::size_t limit_;
    std::string buffer_;
    std::size_t offset_ = 0;  // start of what is not handed out yet
    std::uint32_t announced_ = 0;
    bool tooLarge_ = false;
};

// Whether the text is one JSON object (the only message either side sends).
bool IsJsonObject(std::string_view payload);

}  // namespace tervalon::companion
