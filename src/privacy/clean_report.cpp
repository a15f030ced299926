/*
 * Gathers what a clean could not delete and words it as one message. Each failure's code is
 * reduced to a reason the user can act on, then merged with earlier failures of the same place and
 * reason, so one paragraph can name several kinds. The message takes these groups in the order
 * they were first met and ends each with advice for its reason.
 */
#include "privacy/clean_report.h"

#include <algorithm>

namespace tervalon {

namespace {

// A place's name comes from the user's folders: long ones are cut so the
// message stays readable.
constexpr std::size_t kLongestPlace = 120;
// Beyond this many places the message only counts the rest.
constexpr std::size_t kMostPlaces = 8;

// Indexed by the numeric value of TraceKind, as are the flags in a group, so the order here must
// follow that enum.
const char16_t* const kKindNames[] = {u"Internet Cache", u"Internet Cookies", u"Internet History",
                                      u"Recently Typed URLs"};

// "A", "A and B", "A, B and C".
Text Listed(const std::vector<Text>& items) {
    Text out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? u" and " : u", ";
        out += items[i];
    }
    return out;
}

}  // namespace

LeftReason ReasonOf(std::int32_t code) {
    // Unsigned, so that the masks work on negative codes too: 0x80070005 becomes 5 and is then
    // judged as Denied, just like a plain 5.
    auto win32 = static_cast<std::uint32_t>(code);
    // A Win32 error carried in a result code.
    if ((win32 & 0xFFFF0000u) == 0x80070000u) win32 &= 0xFFFFu;
    switch (win32) {
        case 32:  // sharing violation
        case 33:  // lock violation
            return LeftReason::InUse;
        case 5:   // access denied
        case 19:  // write protected
            return LeftReason::Denied;
        case 1009:  // registry database corrupt
        case 1358:  // internal database corrupt
        case 1392:  // file corrupt
            return LeftReason::Damaged;
        case kErrorBrowserRefused:
            return LeftReason::BrowserRefused;
        case kErrorBrowserNoAnswer:
            return LeftReason::BrowserNoAnswer;
        default:
            return LeftReason::Other;
    }
}

Text WhatToDo(LeftReason reason, std::int32_t code) {
    switch (reason) {
        case LeftReason::InUse:
            return u"The browser is running or another program is using its files. Close the browser first, then "
                   u"try again.";
        case LeftReason::Damaged:
            return u"Its files are damaged. Let the browser repair them by starting and closing it once, then try "
                   u"again.";
        case LeftReason::Denied:
            return u"Tervalon is not allowed to change its files. Check their owner and permissions, then try "
                   u"again.";
        case LeftReason::BrowserRefused:
            return u"The browser could not delete them. Close the browser first, then try again.";
        case LeftReason::BrowserNoAnswer:
            return u"The browser did not answer in time. Try again, or close the browser first.";
        case LeftReason::Other:
            break;
    }
    // Result codes read best the way they are documented, in hexadecimal.
    Text number = decimal(code);
    // A negative code is written as eight hexadecimal digits, highest first: -2147467259 becomes
    // 0x80004005. A code such as 87 stays decimal.
    if (code < 0) {
        number = u"0x";
        for (int shift = 28; shift >= 0; shift -= 4)
            number += u"0123456789ABCDEF"[(static_cast<std::uint32_t>(code) >> shift) & 0xF];
    }
    return u"Error " + number + u". Close the browser, then try again.";
}

void CleanReport::left(TraceKind kind, const Text& place, std::int32_t code) {
    const LeftReason reason = ReasonOf(code);
    // The shortened text is also part of the map's key, so long places that agree in their first
    // 120 code units and in the reason share one group.
    const Text shown = place.size() > kLongestPlace ? place.substr(0, kLongestPlace) + u"\u2026" : place;
    // An existing group is left untouched by try_emplace, so it keeps its first code and position
    // and only gains a kind below. The size is read before the insertion, which numbers the groups
    // 0, 1, 2 and so on.
    auto [it, added] = groups_.try_emplace({shown, reason}, Group{groups_.size(), shown, reason, code});
    it->second.kinds[static_cast<int>(kind)] = true;
}

Text CleanReport::message() const {
    if (groups_.empty()) return {};
    std::vector<const Group*> ordered;
    for (const auto& [key, group] : groups_) ordered.push_back(&group);
    // The map is sorted by place and reason; this brings back the order in which the groups were
    // first met.
    std::sort(ordered.begin(), ordered.end(), [](const Group* a, const Group* b) { return a->order < b->order; });

    Text text = u"Tervalon could not delete everything you ticked.";
    for (std::size_t i = 0; i < ordered.size() && i < kMostPlaces; ++i) {
        const Group& g = *ordered[i];
        std::vector<Text> kinds;
        for (int k = 0; k < 4; ++k) {
            if (g.kinds[k]) kinds.emplace_back(kKindNames[k]);
        }
        text += g.place.empty() ? u"\n\nNot deleted: " : u"\n\nNot deleted in " + g.place + u": ";
        text += Listed(kinds) + u". " + WhatToDo(g.reason, g.code);
    }
    // With ten groups, eight are spelled out above and the number given here is 2.
    if (ordered.size() > kMostPlaces)
        text += u"\n\nThe same happened in " + decimal(static_cast<std::int64_t>(ordered.size() - kMostPlaces)) +
                u" more places.";
    return text;
}

}  // namespace tervalon
