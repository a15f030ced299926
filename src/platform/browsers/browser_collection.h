#pragma once
// Several browser layers as the one collection the scanner walks: the pages
// of each layer in turn, every call forwarded to the layer that owns the
// handle it names.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/browser.h"

namespace tervalon::browsers {

class BrowserCollection : public BrowserAutomation {
public:
    // The layers are not owned; they outlive the collection.
    explicit BrowserCollection(std::vector<BrowserAutomation*> layers);

    Result<ObjectRef> createShellWindows() override;
    Result<ObjectRef> enumerate(ObjectRef shellWindows) override;
    Result<std::optional<ObjectRef>> next(ObjectRef enumeration) override;
    void release(ObjectRef object) override;
    Result<ObjectRef> document(ObjectRef window) override;
    Result<bool> isHtmlDocument(ObjectRef document) override;
    Result<bool> menuBar(ObjectRef window) override;
    Result<Variant> parentWindow(const Variant& document) override;
    Result<Variant> opener(const Variant& window) override;
    Result<SharedText> locationUrl(ObjectRef window) override;
    Status quit(ObjectRef window) override;
    void setPageReadyHandler(std::function<void()> handler) override;

private:
    struct Layer {
        BrowserAutomation* automation;
        std::optional<ObjectRef> shellWindows;
    };
    // A walk over each layer's own enumeration in turn.
    struct Walk {
        std::vector<std::optional<ObjectRef>> enumerations;  // one per layer; none where it failed
        std::size_t layer = 0;
    };

    // A layer's handle with the layer's number in its low bits; the null
    // reference stays null.
    std::optional<ObjectRef> wrap(std::size_t layer, ObjectRef inner) const;
    Result<Variant> wrap(std::size_t layer, Result<Variant> inner) const;
    // The layer a handle belongs to and the layer's own handle.
    std::optional<std::pair<std::size_t, ObjectRef>> unwrap(ObjectRef outer) const;

    std::vector<Layer> layers_;
    std::map<ObjectRef, Walk> walks_;
    ObjectRef nextWalk_ = 1;
};

}  // namespace tervalon::browsers
