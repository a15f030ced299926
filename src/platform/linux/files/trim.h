#pragma once
// Blanks around a piece of text, as the layer's text formats allow them.

#include <string_view>

namespace tervalon::linux_layer {

// The text without the given characters at either end.
constexpr std::string_view Trim(std::string_view s, std::string_view blanks = " \t") {
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace tervalon::linux_layer
