#pragma once
// Browser automation: the collection of the user's open browser windows and
// the few properties the pop-up scanner reads. Each call reports its own
// failure, so the scanner can go on at the right place.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/result.h"
#include "platform/text.h"

namespace tervalon {

// A reference to an automation object held by the browser layer; 0 is the
// null reference.
using ObjectRef = std::uint64_t;
inline constexpr ObjectRef kNullObject = 0;

// An address as a browser layer holds it, shared: reading it again for every
// safe-site entry copies nothing, however long a page made it.
using SharedText = std::shared_ptr<const Text>;

// An automation value as the scanner sees it.
struct Variant {
    enum class Type { Empty, Null, Object, Other };
    Type type = Type::Empty;
    ObjectRef object = kNullObject;  // meaningful for Type::Object; may be null

    static Variant empty() { return {}; }
    static Variant null() { return {Type::Null, kNullObject}; }
    static Variant objectRef(ObjectRef ref) { return {Type::Object, ref}; }
    static Variant other() { return {Type::Other, kNullObject}; }
    bool operator==(const Variant&) const = default;
};

class BrowserAutomation {
public:
    virtual ~BrowserAutomation() = default;

    // Creates the live collection of the user's browser windows.
    virtual Result<ObjectRef> createShellWindows() = 0;
    // Starts an enumeration of the collection.
    virtual Result<ObjectRef> enumerate(ObjectRef shellWindows) = 0;
    // The next window of an enumeration as a browser window; nullopt at the end.
    virtual Result<std::optional<ObjectRef>> next(ObjectRef enumeration) = 0;
    // Ends an enumeration.
    virtual void release(ObjectRef object) = 0;

    // The window's document object (possibly a null reference).
    virtual Result<ObjectRef> document(ObjectRef window) = 0;
    // Whether a (non-null) document object is an HTML document.
    virtual Result<bool> isHtmlDocument(ObjectRef document) = 0;
    // Whether the window shows its menu bar.
    virtual Result<bool> menuBar(ObjectRef window) = 0;
    // The "parentWindow" of a document, then the "opener" of that window.
    virtual Result<Variant> parentWindow(const Variant& document) = 0;
    virtual Result<Variant> opener(const Variant& window) = 0;
    // The window's current address (never a null pointer on success).
    virtual Result<SharedText> locationUrl(ObjectRef window) = 0;
    // Tells the window to close; does not wait.
    virtual Status quit(ObjectRef window) = 0;

    // A layer that learns of pages between scans calls this when a page that
    // another page opened can now be judged, so that the program need not
    // wait for its next tick. It is called from the event loop only, never
    // from inside one of the calls above.
    virtual void setPageReadyHandler(std::function<void()> handler) { (void)handler; }
};

}  // namespace tervalon
