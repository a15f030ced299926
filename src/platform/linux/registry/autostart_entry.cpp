#include "platform/linux/registry/autostart_entry.h"

namespace tervalon::linux_layer {

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::size_t kMaxFileNameBytes = 255;

// A desktop entry's string value: backslash and the control characters a
// line cannot hold are escaped; a leading space would be lost, so it is too.
std::string EscapeString(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == ' ' && i == 0) {
            out += "\\s";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> AutostartEntryFile(const std::filesystem::path& folder, TextView name) {
    if (name.empty() || name.find(u'/') != TextView::npos || name.find(u"..") != TextView::npos ||
        name.find(u'\0') != TextView::npos) {
        return std::nullopt;
    }
    const std::string file = toUtf8(name) + ".desktop";
    if (file.size() > kMaxFileNameBytes) return std::nullopt;
    return folder / file;
}

std::string ExecArgument(std::string_view argument) {
    std::string quoted;
    if (argument.find_first_of(kReserved) == std::string_view::npos && !argument.empty()) {
        quoted = argument;
    } else {
        quoted = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    std::string fields;
    for (char c : quoted) {
        fields += c;
        if (c == '%') fields += '%';
    }
    // The string escapes are undone before the quoting is read, so they go on last.
    return EscapeString(fields);
}

std::string AutostartEntryText(TextView name, std::string_view programPath) {
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Name=" + EscapeString(toUtf8(name)) + "\n";
    out += "Exec=" + ExecArgument(programPath) + "\n";
    out += "Icon=tervalon\n";
    out += "Terminal=false\n";
    out += "X-GNOME-Autostart-enabled=true\n";
    return out;
}

}  // namespace tervalon::linux_layer
