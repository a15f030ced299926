#include "blocking/popup_scanner.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tervalon {

Text CountLine(std::int32_t count) {
    return decimal(count) + u" popup ads have been blocked during this session.";
}

namespace {
// Equal texts, compared as raw memory: char16_t comparisons through
// char_traits run one character at a time.
bool SameText(TextView a, TextView b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}
}  // namespace

PopupScanner::PopupScanner(BrowserAutomation& browser, Sound& sound, Application& app, Targets targets)
    : browser_(browser), sound_(sound), app_(app), t_(targets) {}

void PopupScanner::scan() {
    // One scan at a time: a scan asked for while one runs would only see
    // the same windows again.
    if (scanning_) return;
    scanning_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{scanning_};
    upperEntriesValid_ = false;

    // Without the collection, or when it cannot be walked, this scan ends
    // here; the next one starts over.
    if (!haveCollection()) return;
    auto enumeration = browser_.enumerate(*shellWindows_);
    if (!enumeration) return;
    const ObjectRef walk = enumeration.value();
    walkWindows(walk);
    browser_.release(walk);
}

bool PopupScanner::haveCollection() {
    // Made once and kept; a failed creation is tried once more before the
    // scan gives up.
    for (int attempt = 0; attempt < 2 && !shellWindows_; ++attempt) {
        if (auto created = browser_.createShellWindows()) shellWindows_ = created.value();
    }
    return shellWindows_.has_value();
}

void PopupScanner::walkWindows(ObjectRef walk) {
    // A failed first step ends the scan with no window looked at.
    auto first = browser_.next(walk);
    if (!first) return;
    currentWindow_ = first.value();

    // Kept from window to window: a failed read of a window's document
    // judges it by the document of the window before.
    Variant document = Variant::empty();
    while (currentWindow_) {
        const ObjectRef window = *currentWindow_;
        if (auto doc = browser_.document(window)) document = Variant::objectRef(doc.value());
        if (showsHtml(document) && isPopup(window, document) && !isSafe(window)) block(window);

        // A failed advance ends the scan, the walk left at this window.
        auto next = browser_.next(walk);
        if (!next) break;
        currentWindow_ = next.value();
    }
}

bool PopupScanner::showsHtml(const Variant& document) {
    // A value that holds no object fails the test; a test that fails to
    // answer counts as passed.
    if (document.type != Variant::Type::Object) return true;
    if (document.object == kNullObject) return false;
    if (auto isHtml = browser_.isHtmlDocument(document.object)) return isHtml.value();
    return true;
}

bool PopupScanner::isPopup(ObjectRef window, const Variant& document) {
    // No menu bar and an opener object; a read that fails on the way counts
    // as a pop-up.
    auto menuBar = browser_.menuBar(window);
    if (!menuBar) return true;
    auto parent = browser_.parentWindow(document);
    if (!parent) return true;
    auto opener = browser_.opener(parent.value());
    if (!opener) return true;
    return !menuBar.value() && opener.value().type == Variant::Type::Object;
}

bool PopupScanner::isSafe(ObjectRef window) {
    const int n = t_.safeSites.listCount();
    if (n == 0) return false;
    if (!upperEntriesValid_) {
        upperEntries_.clear();
        upperEntries_.reserve(static_cast<std::size_t>(n));
        longestEntry_ = 0;
        for (const Text& entry : t_.safeSites.items()) {
            upperEntries_.push_back(app_.upperCase(entry));
            longestEntry_ = std::max(longestEntry_, entry.size());
        }
        upperEntriesValid_ = true;
    }
    for (int i = 0; i < n; ++i) {
        // The address is read afresh for every entry; a failed read spares
        // the window.
        auto address = browser_.locationUrl(window);
        if (!address || !address.value()) return true;
        const SharedText& read = address.value();
        if (read != lastAddress_ && !(lastAddress_ && SameText(*read, *lastAddress_))) {
            // Case mapping keeps the length, so only as much of the address
            // as the longest entry can compare is mapped (one more unit, so
            // a surrogate pair is never cut).
            lastAddressUpper_ = app_.upperCase(read->substr(0, longestEntry_ + 1));
        }
        lastAddress_ = read;
        const Text& entry = upperEntries_[static_cast<std::size_t>(i)];
        if (entry.size() > read->size()) continue;
        const TextView prefix = TextView(lastAddressUpper_).substr(0, entry.size());
        if (SameText(prefix, entry)) return true;
    }
    return false;
}

void PopupScanner::block(ObjectRef window) {
    if (t_.beep.value() == 1) (void)sound_.beep(kBeepFrequencyHz, kBeepDurationMs);
    if (t_.blockedCount < std::numeric_limits<std::int32_t>::max()) ++t_.blockedCount;
    t_.countLine.setCaption(CountLine(t_.blockedCount));
    if (auto address = browser_.locationUrl(window); address && address.value()) t_.blocked.addItem(*address.value());
    (void)browser_.quit(window);
}

}  // namespace tervalon
