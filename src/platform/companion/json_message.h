#pragma once
// The companion's messages as JSON objects: what a peer sent, parsed without
// trusting it, and its fields read the way the protocol has them. A field of
// the wrong type reads as missing.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tervalon::companion {

using Json = nlohmann::json;

// The message when the text is one JSON object in valid UTF-8; nullopt for
// anything else.
std::optional<Json> ParseMessage(std::string_view payload);

// A field of an object; null when the object has no such field.
const Json* Field(const Json& object, std::string_view key);
// A text field, as the UTF-8 the message holds.
std::optional<std::string_view> TextField(const Json& object, std::string_view key);
std::optional<bool> BoolField(const Json& object, std::string_view key);
// Ids are whole numbers; a peer's JavaScript numbers are doubles, exact up to
// 2^53, so a whole number beyond that is no id.
std::optional<std::int64_t> WholeNumber(const Json* value);
inline std::optional<std::int64_t> WholeNumberField(const Json& object, std::string_view key) {
    return WholeNumber(Field(object, key));
}

// The message as sent on the wire: compact, UTF-8.
std::string Serialize(const Json& message);

// A peer's text in a log line: at most `most` bytes (never half a character),
// nothing that breaks the line, "..." when cut.
std::string Printable(std::string_view text, std::size_t most = 80);
// The first `most` bytes of a UTF-8 text, never half a character.
std::string_view Prefix(std::string_view text, std::size_t most);

}  // namespace tervalon::companion
