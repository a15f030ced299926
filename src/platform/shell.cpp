#include "platform/shell.h"

#include <algorithm>

namespace tervalon {

namespace {

// Longer names are no names of the program's pages.
constexpr std::size_t kLongestPageName = 200;

bool StartsWithNoCase(TextView text, TextView prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char16_t p, char16_t c) {
        return p == (c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c);
    });
}

bool PassesUnchanged(char16_t c) {
    return c > u' ' && c < 0x7F && c != u'"';
}

bool IsPlain(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' ||
           c == u'.';
}

// The host of an address's authority (what comes before its path, query or
// fragment), without a user's name and a port.
TextView HostOf(TextView afterScheme) {
    TextView authority = afterScheme.substr(0, afterScheme.find_first_of(u"/?#"));
    authority.remove_prefix(authority.rfind(u'@') + 1);  // none: npos + 1 is 0
    if (!authority.empty() && authority.front() == u'[') {
        const std::size_t close = authority.find(u']');
        return close == TextView::npos ? TextView() : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(u':'));
}

// The parts of a relative name when each is a plain name; none otherwise.
std::vector<Text> PlainParts(TextView name) {
    std::vector<Text> parts;
    if (name.size() > kLongestPageName) return {};
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find_first_of(u"/\\", start), name.size());
        const TextView part = name.substr(start, end - start);
        if (part.empty() || part == u"." || part == u".." || !std::all_of(part.begin(), part.end(), IsPlain)) {
            return {};
        }
        parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

}  // namespace

bool IsOpenableAddress(TextView address) {
    TextView rest;
    if (StartsWithNoCase(address, u"http://")) {
        rest = address.substr(7);
    } else if (StartsWithNoCase(address, u"https://")) {
        rest = address.substr(8);
    } else {
        return false;
    }
    return std::all_of(address.begin(), address.end(), PassesUnchanged) && !HostOf(rest).empty();
}

ShellTarget ShellTargetOf(TextView file) {
    if (IsOpenableAddress(file)) return {ShellTarget::Kind::WebAddress, {}, 0};
    // A scheme, a drive and a stream all take a colon; a root, a share and
    // an absolute path start at a separator.
    if (file.empty() || file.front() == u'/' || file.front() == u'\\' || file.find(u':') != TextView::npos) {
        return {ShellTarget::Kind::Refused, {}, kShellAccessDenied};
    }
    std::vector<Text> parts = PlainParts(file);
    if (parts.empty()) return {ShellTarget::Kind::Refused, {}, kShellFileNotFound};
    return {ShellTarget::Kind::OwnPage, std::move(parts), 0};
}

}  // namespace tervalon
