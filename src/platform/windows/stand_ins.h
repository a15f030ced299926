#pragma once
// What the Windows build does not have yet: the browser automation. The
// stand-in says so instead of pretending: every call fails, so the scanner
// finds no browser window and closes nothing.

#include "platform/browser.h"

namespace tervalon::windows_layer {

// The failure of the calls that are not built yet.
inline constexpr std::int32_t kNotBuilt = static_cast<std::int32_t>(0x80004001u);  // E_NOTIMPL

class StandInBrowser : public BrowserAutomation {
public:
    Result<ObjectRef> createShellWindows() override { return Failure{kNotBuilt}; }
    Result<ObjectRef> enumerate(ObjectRef) override { return Failure{kNotBuilt}; }
    Result<std::optional<ObjectRef>> next(ObjectRef) override { return Failure{kNotBuilt}; }
    void release(ObjectRef) override {}
    Result<ObjectRef> document(ObjectRef) override { return Failure{kNotBuilt}; }
    Result<bool> isHtmlDocument(ObjectRef) override { return Failure{kNotBuilt}; }
    Result<bool> menuBar(ObjectRef) override { return Failure{kNotBuilt}; }
    Result<Variant> parentWindow(const Variant&) override { return Failure{kNotBuilt}; }
    Result<Variant> opener(const Variant&) override { return Failure{kNotBuilt}; }
    Result<SharedText> locationUrl(ObjectRef) override { return Failure{kNotBuilt}; }
    Status quit(ObjectRef) override { return Failure{kNotBuilt}; }
};

}  // namespace tervalon::windows_layer
