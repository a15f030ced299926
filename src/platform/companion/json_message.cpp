#include "platform/companion/json_message.h"

#include <cmath>

namespace tervalon::companion {

std::optional<Json> ParseMessage(std::string_view payload) {
    // No exceptions: a text that is not JSON comes back discarded.
    Json message = Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    return message;
}

const Json* Field(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string_view> TextField(const Json& object, std::string_view key) {
    const Json* value = Field(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_ref<const std::string&>());
}

std::optional<bool> BoolField(const Json& object, std::string_view key) {
    const Json* value = Field(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> WholeNumber(const Json* value) {
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (!value) return std::nullopt;
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        if (n > kExact || n < -kExact) return std::nullopt;
        return n;
    }
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(kExact)) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > static_cast<double>(kExact)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::string Serialize(const Json& message) {
    // Replace rather than throw should a text ever hold invalid UTF-8.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string_view Prefix(std::string_view text, std::size_t most) {
    if (text.size() <= most) return text;
    std::size_t end = most;
    // Back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string Printable(std::string_view text, std::size_t most) {
    std::string out(Prefix(text, most));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return text.size() > most ? out + "..." : out;
}

}  // namespace tervalon::companion
