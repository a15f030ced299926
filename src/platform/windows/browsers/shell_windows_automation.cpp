#include "platform/windows/browsers/shell_windows_automation.h"

#include <windows.h>
// After windows.h, which they build on.
#include <exdisp.h>
#include <oleauto.h>

#include <memory>
#include <vector>

namespace tervalon::windows_layer {

namespace {

// The classes and interfaces the scan works with.
constexpr CLSID kClsidShellWindows = {0x9BA05972, 0xF6A8, 0x11CF, {0xA4, 0x42, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x39}};
constexpr IID kIidIShellWindows = {0x85CB6900, 0x4D95, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85}};
constexpr IID kIidIWebBrowser2 = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
constexpr IID kDiidDispHtmlDocument = {0x3050F55F, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};

// A handle the layer never gave out, or one already released.
constexpr std::int32_t kUnknownHandle = static_cast<std::int32_t>(E_HANDLE);
// A value with no object in it to read from.
constexpr std::int32_t kNoObject = static_cast<std::int32_t>(E_POINTER);

Failure Failed(HRESULT hr) {
    return Failure{static_cast<std::int32_t>(hr)};
}

// The object a VARIANT holds, with its reference (possibly null); the
// VARIANT is left empty, so clearing it does not release what was taken.
// Any other value stays for the caller to clear.
IUnknown* TakeObject(VARIANT& value, bool& dispatch) {
    IUnknown* object = nullptr;
    dispatch = V_VT(&value) == VT_DISPATCH;
    if (dispatch) {
        object = V_DISPATCH(&value);
    } else if (V_VT(&value) == VT_UNKNOWN) {
        object = V_UNKNOWN(&value);
    } else {
        return nullptr;
    }
    V_VT(&value) = VT_EMPTY;
    return object;
}

}  // namespace

ShellWindowsAutomation::~ShellWindowsAutomation() {
    // Everything handed out first, the collection last.
    std::vector<ObjectRef> refs;
    for (const auto& [ref, held] : held_) {
        if (held.kind != Kind::Collection) refs.push_back(ref);
    }
    for (ObjectRef ref : refs) drop(ref);
    if (collection_) drop(*collection_);
    if (comBegun_) CoUninitialize();
}

ObjectRef ShellWindowsAutomation::hold(Kind kind, IUnknown* object, bool dispatch, ObjectRef walk) {
    const ObjectRef ref = nextRef_++;
    held_[ref] = Held{kind, object, dispatch, walk};
    return ref;
}

const ShellWindowsAutomation::Held* ShellWindowsAutomation::find(ObjectRef ref) const {
    const auto it = held_.find(ref);
    return it == held_.end() ? nullptr : &it->second;
}

const ShellWindowsAutomation::Held* ShellWindowsAutomation::find(ObjectRef ref, Kind kind) const {
    const Held* held = find(ref);
    return held && held->kind == kind ? held : nullptr;
}

void ShellWindowsAutomation::drop(ObjectRef ref) {
    const auto it = held_.find(ref);
    if (it == held_.end()) return;
    IUnknown* object = it->second.object;
    if (collection_ == ref) collection_.reset();
    held_.erase(it);
    object->Release();
}

Result<ObjectRef> ShellWindowsAutomation::createShellWindows() {
    if (collection_) return *collection_;
    if (!comBegun_) {
        // S_FALSE: begun here already, which still asks for a matching end.
        const HRESULT begun = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(begun)) {
            comBegun_ = true;
        } else if (begun != RPC_E_CHANGED_MODE) {
            return Failed(begun);
        }
    }
    IShellWindows* windows = nullptr;
    const HRESULT hr = CoCreateInstance(kClsidShellWindows, nullptr, CLSCTX_ALL, kIidIShellWindows,
                                        reinterpret_cast<void**>(&windows));
    if (FAILED(hr)) return Failed(hr);
    if (!windows) return Failed(E_POINTER);
    collection_ = hold(Kind::Collection, windows, true, kNullObject);
    return *collection_;
}

Result<ObjectRef> ShellWindowsAutomation::enumerate(ObjectRef shellWindows) {
    const Held* collection = find(shellWindows, Kind::Collection);
    if (!collection) return Failure{kUnknownHandle};
    IUnknown* items = nullptr;
    HRESULT hr = static_cast<IShellWindows*>(collection->object)->_NewEnum(&items);
    if (FAILED(hr)) return Failed(hr);
    if (!items) return Failed(E_POINTER);
    IEnumVARIANT* walk = nullptr;
    hr = items->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&walk));
    items->Release();
    if (FAILED(hr)) return Failed(hr);
    if (!walk) return Failed(E_POINTER);
    return hold(Kind::Enumeration, walk, false, kNullObject);
}

Result<std::optional<ObjectRef>> ShellWindowsAutomation::next(ObjectRef enumeration) {
    const Held* walk = find(enumeration, Kind::Enumeration);
    if (!walk) return Failure{kUnknownHandle};
    VARIANT item;
    VariantInit(&item);
    ULONG fetched = 0;
    HRESULT hr = static_cast<IEnumVARIANT*>(walk->object)->Next(1, &item, &fetched);
    if (FAILED(hr)) {
        VariantClear(&item);
        return Failed(hr);
    }
    if (hr == S_FALSE || fetched == 0) {
        VariantClear(&item);
        return std::optional<ObjectRef>{};
    }
    // Each item is asked for the browser window; one that is no browser
    // window is a failed step, as the walk cannot take it.
    bool dispatch = false;
    std::unique_ptr<IUnknown, void (*)(IUnknown*)> taken(TakeObject(item, dispatch), [](IUnknown* object) {
        if (object) object->Release();
    });
    VariantClear(&item);
    if (!taken) return Failed(E_NOINTERFACE);
    IWebBrowser2* window = nullptr;
    hr = taken->QueryInterface(kIidIWebBrowser2, reinterpret_cast<void**>(&window));
    if (FAILED(hr)) return Failed(hr);
    if (!window) return Failed(E_POINTER);
    return std::optional<ObjectRef>{hold(Kind::Window, window, true, enumeration)};
}

void ShellWindowsAutomation::release(ObjectRef object) {
    const Held* held = find(object);
    if (!held) return;
    if (held->kind == Kind::Enumeration) {
        std::vector<ObjectRef> handedOut;
        for (const auto& [ref, h] : held_) {
            if (h.walk == object) handedOut.push_back(ref);
        }
        for (ObjectRef ref : handedOut) drop(ref);
    }
    drop(object);
}

Result<ObjectRef> ShellWindowsAutomation::document(ObjectRef window) {
    const Held* held = find(window, Kind::Window);
    if (!held) return Failure{kUnknownHandle};
    IDispatch* document = nullptr;
    const HRESULT hr = static_cast<IWebBrowser2*>(held->object)->get_Document(&document);
    if (FAILED(hr)) return Failed(hr);
    if (!document) return kNullObject;
    return hold(Kind::Object, document, true, held->walk);
}

Result<bool> ShellWindowsAutomation::isHtmlDocument(ObjectRef document) {
    if (document == kNullObject) return false;
    const Held* held = find(document, Kind::Object);
    if (!held) return Failure{kUnknownHandle};
    IUnknown* html = nullptr;
    const HRESULT hr = held->object->QueryInterface(kDiidDispHtmlDocument, reinterpret_cast<void**>(&html));
    if (html) html->Release();
    if (hr == E_NOINTERFACE) return false;
    if (FAILED(hr)) return Failed(hr);
    return true;
}

Result<bool> ShellWindowsAutomation::menuBar(ObjectRef window) {
    const Held* held = find(window, Kind::Window);
    if (!held) return Failure{kUnknownHandle};
    VARIANT_BOOL shown = VARIANT_FALSE;
    const HRESULT hr = static_cast<IWebBrowser2*>(held->object)->get_MenuBar(&shown);
    if (FAILED(hr)) return Failed(hr);
    return shown != VARIANT_FALSE;
}

Result<Variant> ShellWindowsAutomation::parentWindow(const Variant& document) {
    return property(document, L"parentWindow");
}

Result<Variant> ShellWindowsAutomation::opener(const Variant& window) {
    return property(window, L"opener");
}

Result<Variant> ShellWindowsAutomation::property(const Variant& of, const wchar_t* name) {
    if (of.type != Variant::Type::Object || of.object == kNullObject) return Failure{kNoObject};
    const Held* held = find(of.object);
    if (!held || held->kind == Kind::Enumeration) return Failure{kUnknownHandle};
    const ObjectRef walk = held->walk;

    IDispatch* object = nullptr;
    if (held->dispatch) {
        object = static_cast<IDispatch*>(held->object);
        object->AddRef();
    } else {
        const HRESULT hr = held->object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object));
        if (FAILED(hr)) return Failed(hr);
        if (!object) return Failed(E_NOINTERFACE);
    }
    std::unique_ptr<IDispatch, void (*)(IDispatch*)> dispatch(object, [](IDispatch* d) { d->Release(); });

    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return Failed(hr);

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    EXCEPINFO exception{};
    UINT badArgument = 0;
    hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, &exception,
                          &badArgument);
    if (FAILED(hr)) {
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        VariantClear(&value);
        return Failed(hr);
    }
    switch (V_VT(&value)) {
        case VT_EMPTY:
            return Variant::empty();
        case VT_NULL:
            return Variant::null();
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            // A null object reference is still an object reference.
            bool isDispatch = false;
            IUnknown* taken = TakeObject(value, isDispatch);
            if (!taken) return Variant::objectRef(kNullObject);
            return Variant::objectRef(hold(Kind::Object, taken, isDispatch, walk));
        }
        default:
            VariantClear(&value);
            return Variant::other();
    }
}

Result<SharedText> ShellWindowsAutomation::locationUrl(ObjectRef window) {
    const Held* held = find(window, Kind::Window);
    if (!held) return Failure{kUnknownHandle};
    BSTR address = nullptr;
    const HRESULT hr = static_cast<IWebBrowser2*>(held->object)->get_LocationURL(&address);
    if (FAILED(hr)) return Failed(hr);
    // A null BSTR is the empty text.
    auto text =
        std::make_shared<const Text>(reinterpret_cast<const char16_t*>(address ? address : L""), SysStringLen(address));
    SysFreeString(address);
    return SharedText(std::move(text));
}

Status ShellWindowsAutomation::quit(ObjectRef window) {
    const Held* held = find(window, Kind::Window);
    if (!held) return Failure{kUnknownHandle};
    const HRESULT hr = static_cast<IWebBrowser2*>(held->object)->Quit();
    if (FAILED(hr)) return Failed(hr);
    return {};
}

}  // namespace tervalon::windows_layer
