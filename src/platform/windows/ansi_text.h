#pragma once
// The program's texts at the edge of the "A" calls: converted to and from
// the system ANSI code page, and handed to the "W" calls as they are.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace tervalon::windows_layer {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 code units");

// Data texts: what the code page cannot hold becomes its default character,
// as the system converts.
std::string ToAnsi(TextView text);
Text FromAnsi(std::string_view bytes);

// Names and paths must reach the thing they name: a text the code page
// cannot hold exactly (no best-fit look-alikes, no default characters) gives
// nothing rather than another file, key or value.
std::optional<std::string> ExactAnsi(TextView text);

// Comparison without regard to ASCII letter case, as the registry and web
// schemes compare the ASCII names the layer looks for.
bool EqualNoCase(TextView a, TextView b);
inline bool StartsWithNoCase(TextView text, TextView prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

inline const wchar_t* Wide(const Text& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline TextView FromWide(const wchar_t* text, std::size_t length) {
    return {reinterpret_cast<const char16_t*>(text), length};
}

// UTF-8 of a wide system text, an unpaired surrogate becoming U+FFFD as the
// system's own conversion does, and back.
inline std::string Utf8(std::wstring_view text) {
    return toUtf8(FromWide(text.data(), text.size()));
}
inline std::wstring WideFromUtf8(std::string_view utf8) {
    const Text text = fromUtf8(utf8);
    return {Wide(text), text.size()};
}

}  // namespace tervalon::windows_layer
