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
    Variant document = Variant::empty();

    // Steps 1 and 2: the collection is made once; a failed creation is tried
    // again before the scan gives up.
    if (!shellWindows_) {
        if (auto created = browser_.createShellWindows()) shellWindows_ = created.value();
    }
    if (!shellWindows_) {
        if (auto created = browser_.createShellWindows()) {
            shellWindows_ = created.value();
        } else {
            return;
        }
    }
    auto enumeration = browser_.enumerate(*shellWindows_);
    if (!enumeration) return;
    const ObjectRef walk = enumeration.value();

    auto first = browser_.next(walk);
    if (!first) {
        browser_.release(walk);
        return;
    }
    currentWindow_ = first.value();

    while (currentWindow_) {
        const ObjectRef window = *currentWindow_;

        // Step 3: a failed read keeps the document of an earlier window.
        if (auto doc = browser_.document(window)) document = Variant::objectRef(doc.value());

        // Step 4: the type test; a value that holds no object fails the
        // test, and a failed test counts as passed.
        bool html = true;
        if (document.type == Variant::Type::Object) {
            if (document.object == kNullObject) {
                html = false;
            } else if (auto isHtml = browser_.isHtmlDocument(document.object)) {
                html = isHtml.value();
            }
        }

        if (html) {
            // Step 5: the pop-up test; a failed read counts as a pop-up.
            bool popup = true;
            auto menuBar = browser_.menuBar(window);
            if (menuBar) {
                auto parent = browser_.parentWindow(document);
                if (parent) {
                    auto opener = browser_.opener(parent.value());
                    if (opener) popup = !menuBar.value() && opener.value().type == Variant::Type::Object;
                }
            }
            // Steps 6 to 14.
            if (popup && !isSafe(window)) block(window);
        }

        // Step 15: a failed advance ends the scan and keeps the window.
        auto next = browser_.next(walk);
        if (!next) break;
        currentWindow_ = next.value();
    }
    browser_.release(walk);
    // Step 16: the document value goes with this scope.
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
