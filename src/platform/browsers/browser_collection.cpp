/*
 * Joins several browser layers into one BrowserAutomation by tagging the handles they return with
 * the layer's number and taking the tag off before a call goes back down. A walk takes the handle
 * from createShellWindows() to enumerate(), which opens an enumeration in the layers that can give
 * one; next() drains these in layer order and release() gives them back. The layer list changes
 * only in the constructor, so a tag keeps naming the same layer. Calls on windows and documents
 * need no walk, only the tag.
 */
#include "platform/browsers/browser_collection.h"

namespace tervalon::browsers {

namespace {
// The low bits of a handle name its layer (1 and up) or, at 0, the
// collection's own objects: itself and its walks.
constexpr unsigned kLayerBits = 4;
// Four bits make the mask 15: tags run from 1 to 15, and 60 bits remain for the layer's own
// handle.
constexpr std::uint64_t kLayerMask = (1u << kLayerBits) - 1;
// 16 in numbers, with tag 0, so unwrap() takes it for no layer's handle.
constexpr ObjectRef kCollection = 1u << kLayerBits;
}  // namespace

BrowserCollection::BrowserCollection(std::vector<BrowserAutomation*> layers) {
    for (BrowserAutomation* layer : layers) {
        // Layers past the fifteenth are left out, as tag 16 would spill into the bits of the inner
        // handle.
        if (layers_.size() < kLayerMask) layers_.push_back({layer, std::nullopt});
    }
}

std::optional<ObjectRef> BrowserCollection::wrap(std::size_t layer, ObjectRef inner) const {
    // Tagged, null would become a nonzero handle and look like an object.
    if (inner == kNullObject) return kNullObject;
    // A handle that would lose its top bits cannot be told apart: the call fails.
    if ((inner >> (64 - kLayerBits)) != 0) return std::nullopt;
    // Inner handle 5 of the second layer (index 1) becomes 5 * 16 + 2 = 82; unwrap() turns 82 back
    // into index 1 and handle 5.
    return (inner << kLayerBits) | (layer + 1);
}

Result<Variant> BrowserCollection::wrap(std::size_t layer, Result<Variant> inner) const {
    if (!inner) return Failure{inner.code()};
    // Only an object carries a handle to tag; other values pass unchanged, as a failure's code
    // does above.
    if (inner.value().type != Variant::Type::Object) return inner;
    const auto outer = wrap(layer, inner.value().object);
    if (!outer) return Failure{};
    return Variant::objectRef(*outer);
}

std::optional<std::pair<std::size_t, ObjectRef>> BrowserCollection::unwrap(ObjectRef outer) const {
    const std::uint64_t tag = outer & kLayerMask;
    // Tag 0 is null, the collection or a walk, so callers that expect a window or document fail on
    // these.
    if (tag == 0 || tag > layers_.size()) return std::nullopt;
    return std::make_pair(static_cast<std::size_t>(tag - 1), outer >> kLayerBits);
}

Result<ObjectRef> BrowserCollection::createShellWindows() {
    bool any = false;
    for (Layer& layer : layers_) {
        // A handle once obtained is kept and shared by later walks; only layers without one are
        // asked.
        if (!layer.shellWindows) {
            if (auto created = layer.automation->createShellWindows()) layer.shellWindows = created.value();
        }
        any = any || layer.shellWindows.has_value();
    }
    if (!any) return Failure{};
    return kCollection;
}

Result<ObjectRef> BrowserCollection::enumerate(ObjectRef shellWindows) {
    if (shellWindows != kCollection) return Failure{};
    Walk walk;
    for (Layer& layer : layers_) {
        // A layer whose collection could not be made is asked again; one
        // that fails is left out of this walk, not the others with it.
        if (!layer.shellWindows) {
            if (auto created = layer.automation->createShellWindows()) layer.shellWindows = created.value();
        }
        std::optional<ObjectRef> enumeration;
        if (layer.shellWindows) {
            if (auto e = layer.automation->enumerate(*layer.shellWindows)) enumeration = e.value();
        }
        // Pushed even when empty, because next() and release() use the position in this list as
        // the index into layers_.
        walk.enumerations.push_back(enumeration);
    }
    // The counter starts at 1 and is raised first, so the first walk is 2 * 16 = 32 and none
    // equals kCollection.
    const ObjectRef handle = (++nextWalk_) << kLayerBits;
    walks_[handle] = std::move(walk);
    return handle;
}

Result<std::optional<ObjectRef>> BrowserCollection::next(ObjectRef enumeration) {
    auto it = walks_.find(enumeration);
    if (it == walks_.end()) return Failure{};
    Walk& walk = it->second;
    while (walk.layer < layers_.size()) {
        const auto& inner = walk.enumerations[walk.layer];
        if (inner) {
            // One browser layer that cannot go on does not end the walk
            // through the others.
            auto window = layers_[walk.layer].automation->next(*inner);
            if (window && window.value()) {
                if (auto outer = wrap(walk.layer, *window.value())) return std::optional<ObjectRef>{*outer};
                // A window whose handle is too large to tag is passed over, and the same layer is
                // asked for its next one.
                continue;
            }
        }
        ++walk.layer;
    }
    // An empty value means the end, unlike the Failure for an unknown walk; the walk itself stays
    // until release().
    return std::optional<ObjectRef>{};
}

void BrowserCollection::release(ObjectRef object) {
    if (auto it = walks_.find(object); it != walks_.end()) {
        for (std::size_t i = 0; i < it->second.enumerations.size(); ++i) {
            if (const auto& inner = it->second.enumerations[i]) layers_[i].automation->release(*inner);
        }
        walks_.erase(it);
        return;
    }
    // The collection's own handle has tag 0 and falls through here, so the layers' kept
    // collections survive for later walks.
    if (auto owned = unwrap(object)) layers_[owned->first].automation->release(owned->second);
}

Result<ObjectRef> BrowserCollection::document(ObjectRef window) {
    const auto owned = unwrap(window);
    if (!owned) return Failure{};
    auto doc = layers_[owned->first].automation->document(owned->second);
    if (!doc) return Failure{doc.code()};
    const auto outer = wrap(owned->first, doc.value());
    if (!outer) return Failure{};
    return *outer;
}

Result<bool> BrowserCollection::isHtmlDocument(ObjectRef document) {
    const auto owned = unwrap(document);
    if (!owned) return Failure{};
    return layers_[owned->first].automation->isHtmlDocument(owned->second);
}

Result<bool> BrowserCollection::menuBar(ObjectRef window) {
    const auto owned = unwrap(window);
    if (!owned) return Failure{};
    return layers_[owned->first].automation->menuBar(owned->second);
}

Result<Variant> BrowserCollection::parentWindow(const Variant& document) {
    if (document.type != Variant::Type::Object) return Failure{};
    const auto owned = unwrap(document.object);
    if (!owned) return Failure{};
    // The layer knows only its own handles, so the variant is rebuilt with the inner one and the
    // answer tagged for the same layer.
    return wrap(owned->first, layers_[owned->first].automation->parentWindow(Variant::objectRef(owned->second)));
}

Result<Variant> BrowserCollection::opener(const Variant& window) {
    if (window.type != Variant::Type::Object) return Failure{};
    const auto owned = unwrap(window.object);
    if (!owned) return Failure{};
    return wrap(owned->first, layers_[owned->first].automation->opener(Variant::objectRef(owned->second)));
}

Result<SharedText> BrowserCollection::locationUrl(ObjectRef window) {
    const auto owned = unwrap(window);
    if (!owned) return Failure{};
    return layers_[owned->first].automation->locationUrl(owned->second);
}

Status BrowserCollection::quit(ObjectRef window) {
    const auto owned = unwrap(window);
    if (!owned) return Failure{};
    return layers_[owned->first].automation->quit(owned->second);
}

void BrowserCollection::setPageReadyHandler(std::function<void()> handler) {
    for (Layer& layer : layers_) layer.automation->setPageReadyHandler(handler);
}

}  // namespace tervalon::browsers
