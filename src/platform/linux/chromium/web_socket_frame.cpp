/*
 * Builds masked client frames and cuts a server's byte stream back into frames. Bytes fed in
 * gather in one buffer; each call for a frame judges the header at the read position, then either
 * waits, hands the frame over and moves that position, or marks the stream failed. After a
 * failure, input is ignored and no frame is given until a reset. A last function computes the
 * handshake answer.
 */
#include "platform/linux/chromium/web_socket_frame.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace tervalon::linux_layer::ws {

namespace {
bool IsControl(std::uint8_t opcode) {
    return (opcode & 0x8) != 0;
}
bool IsKnown(std::uint8_t opcode) {
    return opcode <= 2 || (opcode >= 8 && opcode <= 10);
}
}  // namespace

std::string EncodeFrame(Opcode opcode, std::string_view payload, const MaskKey& mask) {
    std::string out;
    // The header takes 14 bytes at most: 2 fixed, 8 of extended length and 4 of mask.
    out.reserve(payload.size() + 14);
    out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    constexpr std::uint8_t kMasked = 0x80;
    const std::uint64_t n = payload.size();
    if (n < 126) {
        out.push_back(static_cast<char>(kMasked | n));
    } else if (n <= 0xFFFF) {
        // A payload of 300 bytes, 0x012C, gives 0xFE here, then 0x01 and 0x2C: the high byte goes
        // first.
        out.push_back(static_cast<char>(kMasked | 126));
        out.push_back(static_cast<char>((n >> 8) & 0xFF));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(kMasked | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    for (std::uint8_t b : mask) out.push_back(static_cast<char>(b));
    for (std::size_t i = 0; i < payload.size(); ++i)
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]));
    return out;
}

void FrameDecoder::feed(std::string_view bytes) {
    if (failed_) return;
    // Waiting until at least about half the buffer is used up means an erase moves roughly no more
    // bytes than it drops.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

void FrameDecoder::reset() {
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(buffer_);
    start_ = 0;
    failed_ = false;
}

struct FrameDecoder::Header {
    enum class State { NeedMore, Broken, Whole } state = State::NeedMore;
    bool fin = false;
    std::uint8_t opcode = 0;
    std::size_t size = 0;  // of the header
    std::uint64_t length = 0;
};

FrameDecoder::Header FrameDecoder::inspect() const {
    using State = Header::State;
    Header h;
    const std::size_t available = buffer_.size() - start_;
    if (available < 2) return h;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer_[start_ + i]); };
    const std::uint8_t b0 = byte(0);
    const std::uint8_t b1 = byte(1);
    h.opcode = b0 & 0x0F;
    h.fin = (b0 & 0x80) != 0;
    // No extension is ever negotiated, so the reserved bits must be clear;
    // and a server never masks what it sends.
    if ((b0 & 0x70) != 0 || !IsKnown(h.opcode) || (b1 & 0x80) != 0) {
        h.state = State::Broken;
        return h;
    }
    h.length = b1 & 0x7F;
    h.size = 2;
    if (h.length == 126) {
        // The state is still NeedMore here, so a header cut off inside its length is simply looked
        // at again later.
        if (available < 4) return h;
        h.length = (std::uint64_t{byte(2)} << 8) | byte(3);
        h.size = 4;
    } else if (h.length == 127) {
        if (available < 10) return h;
        h.length = 0;
        for (std::size_t i = 2; i < 10; ++i) h.length = (h.length << 8) | byte(i);
        h.size = 10;
    }
    // The limit is checked before the payload has come, so an oversized frame fails on its header
    // alone and its length is never narrowed to size_t.
    if ((IsControl(h.opcode) && (h.length > 125 || !h.fin)) || h.length > maxPayload_) {
        h.state = State::Broken;
    } else if (available - h.size >= h.length) {
        h.state = State::Whole;
    }
    return h;
}

bool FrameDecoder::hasFrame() const {
    return !failed_ && inspect().state != Header::State::NeedMore;
}

std::optional<Frame> FrameDecoder::next() {
    if (failed_) return std::nullopt;
    const Header h = inspect();
    if (h.state == Header::State::Broken) failed_ = true;
    if (h.state != Header::State::Whole) return std::nullopt;
    Frame frame;
    frame.fin = h.fin;
    frame.opcode = static_cast<Opcode>(h.opcode);
    frame.payload = buffer_.substr(start_ + h.size, static_cast<std::size_t>(h.length));
    start_ += h.size + static_cast<std::size_t>(h.length);
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return frame;
}

std::string AcceptKey(std::string_view key) {
    // The key is hashed as the text it came as, without decoding its Base64; the 20-byte digest
    // becomes 28 characters.
    QByteArray input(key.data(), static_cast<qsizetype>(key.size()));
    input.append("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return QCryptographicHash::hash(input, QCryptographicHash::Sha1).toBase64().toStdString();
}

}  // namespace tervalon::linux_layer::ws
