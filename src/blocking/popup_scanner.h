#pragma once
// The periodic scan: walks the user's open browser windows and closes every
// pop-up whose address does not begin with a safe-site entry.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/application.h"
#include "platform/browser.h"
#include "platform/form.h"
#include "platform/sound.h"

namespace tervalon {

inline constexpr std::uint32_t kBeepFrequencyHz = 800;
inline constexpr std::uint32_t kBeepDurationMs = 25;

// The count line: the count in decimal, then the fixed text.
Text CountLine(std::int32_t count);

class PopupScanner {
public:
    // What the scan reads and changes; all of it belongs to the main window.
    struct Targets {
        ListBox& safeSites;
        ListBox& blocked;
        Label& countLine;
        CheckBox& beep;
        std::int32_t& blockedCount;
    };

    PopupScanner(BrowserAutomation& browser, Sound& sound, Application& app, Targets targets);

    // One whole scan.
    void scan();

    // The shell window collection, made by the first scan and kept.
    std::optional<ObjectRef> shellWindows() const { return shellWindows_; }
    // The window the walk is at; empty after a scan that ran to its end.
    std::optional<ObjectRef> currentWindow() const { return currentWindow_; }

private:
    bool haveCollection();
    void walkWindows(ObjectRef walk);
    bool showsHtml(const Variant& document);
    bool isPopup(ObjectRef window, const Variant& document);
    bool isSafe(ObjectRef window);
    void block(ObjectRef window);

    BrowserAutomation& browser_;
    Sound& sound_;
    Application& app_;
    Targets t_;
    bool scanning_ = false;
    std::optional<ObjectRef> shellWindows_;
    std::optional<ObjectRef> currentWindow_;

    // Upper-case forms of the entries, made once per scan when first needed,
    // and of the last address read, so repeated reads of the same address
    // are not mapped again.
    std::vector<Text> upperEntries_;
    std::size_t longestEntry_ = 0;
    bool upperEntriesValid_ = false;
    SharedText lastAddress_;
    Text lastAddressUpper_;
};

}  // namespace tervalon
