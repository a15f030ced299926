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

std::string EncodeFrame(Opcode opcode, std::string_view payload, bool fin, const std::optional<MaskKey>& mask) {
    std::string out;
    out.reserve(payload.size() + 14);
    out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode)));
    const std::uint8_t maskBit = mask ? 0x80 : 0x00;
    const std::uint64_t n = payload.size();
    if (n < 126) {
        out.push_back(static_cast<char>(maskBit | n));
    } else if (n <= 0xFFFF) {
        out.push_back(static_cast<char>(maskBit | 126));
        out.push_back(static_cast<char>((n >> 8) & 0xFF));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    if (!mask) {
        out.append(payload);
        return out;
    }
    for (std::uint8_t b : *mask) out.push_back(static_cast<char>(b));
    for (std::size_t i = 0; i < payload.size(); ++i)
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ (*mask)[i % 4]));
    return out;
}

void FrameDecoder::feed(std::string_view bytes) {
    if (!failed_) buffer_.append(bytes);
}

void FrameDecoder::reset() {
    buffer_.clear();
    failed_ = false;
}

std::optional<Frame> FrameDecoder::next() {
    if (failed_ || buffer_.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer_[i]); };
    const std::uint8_t b0 = byte(0);
    const std::uint8_t b1 = byte(1);
    const std::uint8_t opcode = b0 & 0x0F;
    const bool fin = (b0 & 0x80) != 0;
    // No extension is ever negotiated, so the reserved bits must be clear.
    if ((b0 & 0x70) != 0 || !IsKnown(opcode)) {
        failed_ = true;
        return std::nullopt;
    }
    const bool masked = (b1 & 0x80) != 0;
    std::uint64_t length = b1 & 0x7F;
    std::size_t pos = 2;
    if (length == 126) {
        if (buffer_.size() < 4) return std::nullopt;
        length = (std::uint64_t{byte(2)} << 8) | byte(3);
        pos = 4;
    } else if (length == 127) {
        if (buffer_.size() < 10) return std::nullopt;
        length = 0;
        for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
        pos = 10;
    }
    if (IsControl(opcode) && (length > 125 || !fin)) {
        failed_ = true;
        return std::nullopt;
    }
    if (length > maxPayload_) {
        failed_ = true;
        return std::nullopt;
    }
    MaskKey key{};
    if (masked) {
        if (buffer_.size() < pos + 4) return std::nullopt;
        for (std::size_t i = 0; i < 4; ++i) key[i] = byte(pos + i);
        pos += 4;
    }
    if (buffer_.size() - pos < length) return std::nullopt;
    Frame frame;
    frame.fin = fin;
    frame.opcode = static_cast<Opcode>(opcode);
    frame.payload = buffer_.substr(pos, static_cast<std::size_t>(length));
    if (masked) {
        for (std::size_t i = 0; i < frame.payload.size(); ++i)
            frame.payload[i] = static_cast<char>(static_cast<std::uint8_t>(frame.payload[i]) ^ key[i % 4]);
    }
    buffer_.erase(0, pos + static_cast<std::size_t>(length));
    return frame;
}

std::string AcceptKey(std::string_view key) {
    QByteArray input(key.data(), static_cast<qsizetype>(key.size()));
    input.append("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return QCryptographicHash::hash(input, QCryptographicHash::Sha1).toBase64().toStdString();
}

}  // namespace tervalon::linux_layer::ws
