/*
 * Lets a search for browser windows start normally and end at once, so callers take their ordinary
 * path for nothing found, while questions about a window or document fail.
 */
#pragma once
// A browser layer that sees no browser windows at all.

#include "platform/browser.h"

namespace tervalon::linux_layer {

class EmptyBrowser : public BrowserAutomation {
public:
    Result<ObjectRef> createShellWindows() override { return ObjectRef{1}; }
    Result<ObjectRef> enumerate(ObjectRef) override { return ObjectRef{2}; }
    // An empty optional inside a successful result means there is no further window; a Failure
    // would report an error instead.
    Result<std::optional<ObjectRef>> next(ObjectRef) override { return std::optional<ObjectRef>{}; }
    void release(ObjectRef) override {}
    Result<ObjectRef> document(ObjectRef) override { return Failure{}; }
    Result<bool> isHtmlDocument(ObjectRef) override { return Failure{}; }
    Result<bool> menuBar(ObjectRef) override { return Failure{}; }
    Result<Variant> parentWindow(const Variant&) override { return Failure{}; }
    Result<Variant> opener(const Variant&) override { return Failure{}; }
    Result<Text> locationUrl(ObjectRef) override { return Failure{}; }
    Status quit(ObjectRef) override { return Failure{}; }
};

}  // namespace tervalon::linux_layer
