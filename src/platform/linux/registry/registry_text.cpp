/*
 * Turns registry keys into lines of text and back, so that data written out is read in again with
 * the same type and bytes. Writing picks the most readable form that loses nothing: quoted text,
 * then dword, then hex bytes with the type. Reading splits the text into lines, joins continued
 * hex data, and hands each line to small parsers that return nothing on bad input, which drops
 * that line and keeps the rest. Strings are held as UTF-8 bytes with a closing NUL.
 */
#include "platform/linux/registry/registry_text.h"

#include <cstdint>
#include <optional>

#include "platform/linux/files/trim.h"
#include "platform/registry.h"

namespace tervalon::linux_layer {

namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
constexpr char kHexDigits[] = "0123456789abcdef";

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

bool IsValidUtf8(std::string_view s) {
    return toUtf8(fromUtf8(s)) == s;
}

std::string Quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A string value is written as text only when reading the text back gives
// the same bytes: one closing NUL, no other, and text a line can hold.
bool HasTextForm(const std::vector<std::uint8_t>& data) {
    // Reading adds exactly one NUL, so data without one would come back longer. A NUL further in
    // is refused as a control character.
    if (data.empty() || data.back() != 0) return false;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
    for (unsigned char c : text) {
        if (IsControl(c)) return false;
    }
    return IsValidUtf8(text);
}

std::string HexBytes(const std::vector<std::uint8_t>& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0) out += ',';
        out += kHexDigits[data[i] >> 4];
        out += kHexDigits[data[i] & 0xf];
    }
    return out;
}

// The loop runs at least once, so 0 gives "0". With width 8, 10 becomes "0000000a"; with width 0
// nothing is padded.
std::string HexNumber(std::uint32_t n, std::size_t width) {
    std::string out;
    do {
        out.insert(out.begin(), kHexDigits[n & 0xf]);
        n >>= 4;
    } while (n != 0);
    if (out.size() < width) out.insert(0, width - out.size(), '0');
    return out;
}

std::string DataText(const RegistryValue& value) {
    const auto& data = value.data;
    if (value.type == kRegSz && HasTextForm(data)) {
        return Quoted(std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1));
    }
    if (value.type == kRegDword && data.size() == 4) {
        // Lowest byte first: 0a 00 00 00 is 10. The top byte is widened before the shift, as 0xff
        // << 24 does not fit an int.
        const std::uint32_t n =
            data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
        return "dword:" + HexNumber(n, 8);
    }
    if (value.type == kRegBinary) return "hex:" + HexBytes(data);
    // Also takes strings without a text form and dwords that are not four bytes long, so their
    // type and bytes are kept.
    return "hex(" + HexNumber(value.type, 0) + "):" + HexBytes(data);
}

// ---- Reading

// Blanks around the parts of a line; lines may end in CR LF.
constexpr std::string_view kBlanks = " \t\r";

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        char b = prefix[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Eight digits are the most that fit 32 bits; more, or none at all, are refused. "1f" goes 1, then
// 1 << 4 | 15 = 31.
std::optional<std::uint32_t> ParseHexNumber(std::string_view s) {
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : s) {
        const int v = HexValue(c);
        if (v < 0) return std::nullopt;
        n = (n << 4) | static_cast<std::uint32_t>(v);
    }
    return n;
}

// A quoted text starting at s[pos] == '"'; pos moves past the closing quote.
std::optional<std::string> ParseQuoted(std::string_view s, std::size_t& pos) {
    if (pos >= s.size() || s[pos] != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[++i];
        } else if (s[i] == '"') {
            pos = i + 1;
            return out;
        } else {
            out += s[i];
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view s) {
    std::vector<std::uint8_t> out;
    s = Trim(s, kBlanks);
    // Nothing after the colon is valid data of length zero, but an empty item between commas is
    // refused by ParseHexNumber.
    if (s.empty()) return out;
    while (true) {
        const std::size_t comma = s.find(',');
        const std::string_view item = Trim(s.substr(0, comma), kBlanks);
        if (item.size() > 2) return std::nullopt;
        const auto n = ParseHexNumber(item);
        if (!n) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*n));
        if (comma == std::string_view::npos) return out;
        s.remove_prefix(comma + 1);
    }
}

std::optional<RegistryValue> ParseData(std::string_view s) {
    RegistryValue value;
    if (!s.empty() && s.front() == '"') {
        std::size_t pos = 0;
        auto text = ParseQuoted(s, pos);
        if (!text || pos != s.size()) return std::nullopt;
        value.type = kRegSz;
        value.data.assign(text->begin(), text->end());
        // Puts back the closing NUL that DataText left out.
        value.data.push_back(0);
        return value;
    }
    if (StartsWithNoCase(s, "dword:")) {
        const auto n = ParseHexNumber(s.substr(6));
        if (!n) return std::nullopt;
        value.type = kRegDword;
        value.data = {static_cast<std::uint8_t>(*n), static_cast<std::uint8_t>(*n >> 8),
                      static_cast<std::uint8_t>(*n >> 16), static_cast<std::uint8_t>(*n >> 24)};
        return value;
    }
    std::string_view bytes;
    if (StartsWithNoCase(s, "hex:")) {
        value.type = kRegBinary;
        bytes = s.substr(4);
    } else if (StartsWithNoCase(s, "hex(")) {
        // For "hex(2):41,00" close is 5, so the type is the one character at 4 and the bytes begin
        // at 7. "hex():" has an empty type and is refused.
        const std::size_t close = s.find("):");
        if (close == std::string_view::npos) return std::nullopt;
        const auto type = ParseHexNumber(s.substr(4, close - 4));
        if (!type) return std::nullopt;
        value.type = *type;
        bytes = s.substr(close + 2);
    } else {
        return std::nullopt;
    }
    auto data = ParseHexBytes(bytes);
    if (!data) return std::nullopt;
    value.data = std::move(*data);
    return value;
}

// "@" leaves the name empty, which marks the default value. A blank before "=" makes the line
// unreadable; blanks after it are trimmed.
std::optional<RegistryValue> ParseValueLine(std::string_view line) {
    std::size_t pos = 0;
    std::string name;
    if (!line.empty() && line.front() == '@') {
        pos = 1;
    } else {
        auto quoted = ParseQuoted(line, pos);
        if (!quoted) return std::nullopt;
        name = std::move(*quoted);
    }
    if (pos >= line.size() || line[pos] != '=') return std::nullopt;
    auto value = ParseData(Trim(line.substr(pos + 1), kBlanks));
    if (!value) return std::nullopt;
    value->name = fromUtf8(name);
    return value;
}

// The path inside "[...]" when it names a key under the current user.
std::optional<Text> ParseKeyLine(std::string_view inner) {
    // The editor's deletion form starts with "-" and so fails this test.
    if (!StartsWithNoCase(inner, kRoot)) return std::nullopt;
    std::string_view rest = inner.substr(kRoot.size());
    if (rest.empty()) return Text();
    // A longer root name such as HKEY_CURRENT_USERS is refused here, as no backslash follows the
    // prefix.
    if (rest.front() != '\\') return std::nullopt;
    return fromUtf8(rest.substr(1));
}

bool EndsWithContinuation(std::string_view line) {
    return !line.empty() && line.back() == '\\';
}

}  // namespace

// Does not check names, so callers must pass ones that IsWritableName accepts. A key without
// values still gets its line, or it would be gone after the next read.
std::string FormatRegistryFile(const std::vector<RegistryKeyText>& keys) {
    std::string out(kRegistryFileHeader);
    out += "\r\n\r\n";
    for (const auto& key : keys) {
        out += '[';
        out += kRoot;
        if (!key.path.empty()) out += "\\" + toUtf8(key.path);
        out += "]\r\n";
        for (const auto& value : key.values) {
            out += value.name.empty() ? std::string("@") : Quoted(toUtf8(value.name));
            out += '=';
            out += DataText(value);
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

std::vector<RegistryKeyText> ParseRegistryFile(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }

    std::vector<RegistryKeyText> keys;
    bool inKey = false;  // false under a key of another root or a deleted key
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = Trim(lines[i], kBlanks);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            auto path = ParseKeyLine(line.substr(1, line.size() - 2));
            inKey = path.has_value();
            if (inKey) keys.push_back({std::move(*path), {}});
            continue;
        }
        // Long binary data goes on over several lines, each ending in "\".
        std::string joined(line);
        const bool hexData = joined.find("=hex") != std::string::npos;
        // Joining comes before the inKey test so that the continued lines of a skipped key are
        // used up too. A line ending in "ff,\" followed by "  00" ends in "ff,00" once joined.
        while (hexData && EndsWithContinuation(joined) && i + 1 < lines.size()) {
            joined.pop_back();
            joined += Trim(lines[++i], kBlanks);
        }
        // The file's header line also ends here, since no key has been seen yet; its text is not
        // checked.
        if (!inKey) continue;
        if (auto value = ParseValueLine(joined)) {
            auto& values = keys.back().values;
            values.push_back(std::move(*value));
        }
    }
    return keys;
}

// An empty name passes: it is the default value, or the root as a path. The round trip finds text
// that the conversion to UTF-8 would change.
bool IsWritableName(TextView name) {
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return fromUtf8(toUtf8(name)) == name;
}

}  // namespace tervalon::linux_layer
