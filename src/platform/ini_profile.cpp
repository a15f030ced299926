/*
 * Tests whether texts may go into an INI file, and packs section lines into a caller's buffer. The
 * tests keep no state. The packing applies none of them, so a NUL inside a line would read as its
 * end.
 */
#include "platform/ini_profile.h"

#include <algorithm>

namespace tervalon {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

TextView Trim(TextView s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool Holds(TextView s, TextView characters) {
    return s.find_first_of(characters) != TextView::npos;
}

// The explicit length keeps the NUL in the set; without it the view would end before it.
constexpr TextView kLineBreaks(u"\r\n\0", 3);
constexpr TextView kLineFeedOrNul(u"\n\0", 2);

}  // namespace

bool IsIniSectionName(TextView section) {
    // Blanks around a name are not part of it when the file is read.
    return !Holds(section, kLineBreaks) && !Holds(section, u"]") && Trim(section) == section;
}

bool IsIniKey(TextView key) {
    // Trimmed first, so that "  ;x" is refused like ";x".
    const TextView name = Trim(key);
    return !Holds(key, kLineBreaks) && !Holds(key, u"=") && !name.empty() && name.front() != u';' &&
           name.front() != u'[';
}

bool IsIniValue(TextView value, IniLineEnds lineEnds) {
    return !Holds(value, lineEnds == IniLineEnds::AtLineFeed ? kLineFeedOrNul : kLineBreaks);
}

bool IsIniSectionLine(TextView line) {
    return IsIniValue(line, IniLineEnds::AtCarriageReturnOrLineFeed);
}

std::int32_t FillSectionBuffer(const std::vector<Text>& lines, Text& buffer) {
    const std::size_t size = buffer.size();
    Text all;
    for (const Text& line : lines) {
        all += line;
        all.push_back(u'\0');
    }
    all.push_back(u'\0');
    // A lone NUL means no lines; size 1 gets one NUL, size 0 nothing.
    if (all.size() == 1 || size < 2) {
        std::fill_n(buffer.begin(), std::min<std::size_t>(size, 2), u'\0');
        return 0;
    }
    // With "a=1" alone, all holds 5 characters: size 5 returns 4, size 4 keeps "a=" and returns 2.
    if (all.size() <= size) {
        std::copy(all.begin(), all.end(), buffer.begin());
        return static_cast<std::int32_t>(all.size() - 1);
    }
    // Does not fit: what fits of the lines, cut anywhere, then two NULs.
    std::copy_n(all.begin(), size - 2, buffer.begin());
    buffer[size - 2] = u'\0';
    buffer[size - 1] = u'\0';
    return static_cast<std::int32_t>(size - 2);
}

}  // namespace tervalon
