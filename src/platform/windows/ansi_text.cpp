#include "platform/windows/ansi_text.h"

#include <algorithm>
#include <climits>

namespace tervalon::windows_layer {

namespace {

// The conversions take int lengths; a text longer than that is no name,
// value or path the program hands over.
bool Fits(std::size_t length) {
    return length <= static_cast<std::size_t>(INT_MAX);
}

std::optional<std::string> Convert(TextView text, DWORD flags, BOOL* usedDefault) {
    if (text.empty()) return std::string();
    if (!Fits(text.size())) return std::nullopt;
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_ACP, flags, wide, length, nullptr, 0, nullptr, usedDefault);
    if (needed <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_ACP, flags, wide, length, out.data(), needed, nullptr, usedDefault) != needed) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::string ToAnsi(TextView text) {
    return Convert(text, 0, nullptr).value_or(std::string());
}

Text FromAnsi(std::string_view bytes) {
    if (bytes.empty() || !Fits(bytes.size())) return {};
    const int length = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    Text out(static_cast<std::size_t>(needed), u'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(out.data()), needed);
    return out;
}

bool EqualNoCase(TextView a, TextView b) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

std::optional<std::string> ExactAnsi(TextView text) {
    // UTF-8 as the system code page has no default characters: it refuses
    // what it cannot encode (a lone surrogate) instead.
    if (GetACP() == CP_UTF8) return Convert(text, WC_ERR_INVALID_CHARS, nullptr);
    BOOL usedDefault = FALSE;
    auto out = Convert(text, WC_NO_BEST_FIT_CHARS, &usedDefault);
    if (!out || usedDefault) return std::nullopt;
    return out;
}

}  // namespace tervalon::windows_layer
