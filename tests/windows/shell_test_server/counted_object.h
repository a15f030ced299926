#pragma once
// The scripted shell's COM objects count the references others hold on them
// and are never freed by a Release: the server owns them, so a reference
// released once too often is counted instead of freeing memory still in use.

#include <windows.h>
// After windows.h, which it builds on: COM and automation.
#include <ole2.h>

namespace tervalon::shell_test {

// Every AddRef and Release on the server's objects.
struct ReferenceLedger {
    long addRefs = 0;
    long releases = 0;
    long overReleases = 0;  // a Release with no reference left to release
};

class CountedObject {
public:
    virtual ~CountedObject() = default;
    // The references others hold on this object now.
    long references() const { return references_; }

protected:
    explicit CountedObject(ReferenceLedger& ledger) : ledger_(ledger) {}
    ULONG addRef() {
        ++ledger_.addRefs;
        return static_cast<ULONG>(++references_);
    }
    ULONG release() {
        if (references_ == 0) {
            ++ledger_.overReleases;
            return 0;
        }
        ++ledger_.releases;
        return static_cast<ULONG>(--references_);
    }

private:
    ReferenceLedger& ledger_;
    long references_ = 0;
};

// One COM interface on a counted object: IUnknown answered from answers().
template <class Interface>
class Counted : public Interface, public CountedObject {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown)) {
            if (const HRESULT refused = refusal(iid); FAILED(refused)) return refused;
            if (!answers(iid)) return E_NOINTERFACE;
        }
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

protected:
    explicit Counted(ReferenceLedger& ledger) : CountedObject(ledger) {}
    virtual bool answers(REFIID iid) const = 0;
    // A failure the script asks for when this interface is asked for.
    virtual HRESULT refusal(REFIID) const { return S_OK; }
};

}  // namespace tervalon::shell_test
