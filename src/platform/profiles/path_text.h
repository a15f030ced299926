#pragma once
// Paths as UTF-8 text and back, the same on both systems (the browsers'
// files, SQLite and the listing's addresses all speak UTF-8).

#include <filesystem>
#include <string>

namespace tervalon::profiles {

// The path in its generic form ('/' between names).
inline std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tervalon::profiles
