/*
 * Packs lines into a buffer of fixed size as NUL-ended strings with one closing NUL, and never
 * resizes the buffer.
 */
#include "platform/ini_profile.h"

#include <algorithm>

namespace tervalon {

std::int32_t FillSectionBuffer(const std::vector<Text>& lines, Text& buffer) {
    const std::size_t size = buffer.size();
    Text all;
    for (const Text& line : lines) {
        all += line;
        all.push_back(u'\0');
    }
    all.push_back(u'\0');
    // A lone NUL means there were no lines; a buffer under two characters has no room for the two
    // closing NULs.
    if (all.size() == 1 || size < 2) {
        std::fill_n(buffer.begin(), std::min<std::size_t>(size, 2), u'\0');
        return 0;
    }
    if (all.size() <= size) {
        std::copy(all.begin(), all.end(), buffer.begin());
        // "ab" and "c" take six characters with their NULs, so 5 is returned.
        return static_cast<std::int32_t>(all.size() - 1);
    }
    // Does not fit: what fits of the lines, cut anywhere, then two NULs.
    std::copy_n(all.begin(), size - 2, buffer.begin());
    buffer[size - 2] = u'\0';
    buffer[size - 1] = u'\0';
    return static_cast<std::int32_t>(size - 2);
}

}  // namespace tervalon
