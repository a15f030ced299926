#pragma once
// The shell's collection of open browser windows on its own COM objects:
// ShellWindows through IShellWindows, the collection's IEnumVARIANT, each
// window as IWebBrowser2, the document's type asked by QueryInterface, and
// "parentWindow" and "opener" read late-bound by name. Every failure is the
// object's own HRESULT.

#include <cstddef>
#include <map>
#include <optional>

#include "platform/browser.h"

struct IUnknown;

namespace tervalon::windows_layer {

class ShellWindowsAutomation : public BrowserAutomation {
public:
    ShellWindowsAutomation() = default;
    // Releases every object still held, then ends COM on this thread if the
    // layer began it.
    ~ShellWindowsAutomation() override;
    ShellWindowsAutomation(const ShellWindowsAutomation&) = delete;
    ShellWindowsAutomation& operator=(const ShellWindowsAutomation&) = delete;

    // Begins COM (apartment-threaded) on the calling thread when nobody has,
    // then makes the collection; once made, the same one is given again.
    Result<ObjectRef> createShellWindows() override;
    Result<ObjectRef> enumerate(ObjectRef shellWindows) override;
    Result<std::optional<ObjectRef>> next(ObjectRef enumeration) override;
    // An enumeration goes with every object handed out while it ran: the
    // windows, their documents and what was read from those.
    void release(ObjectRef object) override;
    Result<ObjectRef> document(ObjectRef window) override;
    Result<bool> isHtmlDocument(ObjectRef document) override;
    Result<bool> menuBar(ObjectRef window) override;
    Result<Variant> parentWindow(const Variant& document) override;
    Result<Variant> opener(const Variant& window) override;
    Result<SharedText> locationUrl(ObjectRef window) override;
    Status quit(ObjectRef window) override;

    // How many COM references the layer holds now.
    std::size_t heldReferences() const { return held_.size(); }

private:
    enum class Kind { Collection, Enumeration, Window, Object };
    struct Held {
        Kind kind;
        IUnknown* object;  // the interface the kind names, one reference
        bool dispatch;     // an Object that came as IDispatch
        ObjectRef walk;    // the enumeration it was handed out in; none for the collection
    };

    ObjectRef hold(Kind kind, IUnknown* object, bool dispatch, ObjectRef walk);
    const Held* find(ObjectRef ref, Kind kind) const;
    const Held* find(ObjectRef ref) const;
    // A property read by name, with no arguments, from the object a value holds.
    Result<Variant> property(const Variant& of, const wchar_t* name);
    void drop(ObjectRef ref);

    std::map<ObjectRef, Held> held_;
    ObjectRef nextRef_ = 1;
    std::optional<ObjectRef> collection_;
    bool comBegun_ = false;
};

}  // namespace tervalon::windows_layer
