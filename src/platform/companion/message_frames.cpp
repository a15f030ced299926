#include "platform/companion/message_frames.h"

#include <cstring>

#include "platform/companion/json_message.h"

namespace tervalon::companion {

std::string EncodeFrame(std::string_view payload, FrameOrder order) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string frame(4, '\0');
    if (order == FrameOrder::Native) {
        std::memcpy(frame.data(), &size, 4);
    } else {
        for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
    frame.append(payload);
    return frame;
}

FrameReader::FrameReader(FrameOrder order, std::size_t limit) : order_(order), limit_(limit) {}

void FrameReader::append(const char* data, std::size_t size) {
    if (tooLarge_) return;
    // What has been handed out goes before the buffer grows, so it never
    // holds more than the unread bytes.
    if (offset_ > 0 && (offset_ == buffer_.size() || offset_ >= buffer_.size() / 2)) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(data, size);
}

std::optional<std::string> FrameReader::next() {
    if (tooLarge_ || buffer_.size() - offset_ < 4) return std::nullopt;
    const auto* header = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
    std::uint32_t size = 0;
    if (order_ == FrameOrder::Native) {
        std::memcpy(&size, header, 4);
    } else {
        size = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
               static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    }
    announced_ = size;
    if (size > limit_) {
        tooLarge_ = true;
        buffer_.clear();
        offset_ = 0;
        return std::nullopt;
    }
    if (buffer_.size() - offset_ - 4 < size) return std::nullopt;
    std::string message = buffer_.substr(offset_ + 4, size);
    offset_ += 4 + size;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return message;
}

bool IsJsonObject(std::string_view payload) {
    return ParseMessage(payload).has_value();
}

}  // namespace tervalon::companion
