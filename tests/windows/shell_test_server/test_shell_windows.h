/*
 * Presents the server's windows as a COM collection while keeping no list of its own. The reading
 * calls go to the server, and the registration and event calls of the interface are refused, so
 * windows come and go only through the server. A walk continues on the separate enumerator object
 * that _NewEnum returns.
 */
#pragma once
// The scripted shell's collection as IShellWindows: Count, Item and
// _NewEnum over the windows open now; the rest E_NOTIMPL.

#include <windows.h>
// After windows.h, which it builds on.
#include <exdisp.h>

#include "counted_dispatch.h"

namespace tervalon::shell_test {

// Only a reference is held here, so the full class is not needed until the .cpp.
class ShellTestServer;

class TestShellWindows : public CountedDispatch<IShellWindows> {
public:
    // The server is not owned and has to outlive the collection.
    TestShellWindows(ShellTestServer& server, ReferenceLedger& ledger) : CountedDispatch(ledger), server_(server) {}

    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override;
    // The window comes with a reference the caller must release. S_FALSE passes a SUCCEEDED test,
    // so the pointer has to be checked too.
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, IDispatch** window) override;
    // Returns IUnknown; the caller asks it for IEnumVARIANT, a step the script can fail
    // separately.
    HRESULT STDMETHODCALLTYPE _NewEnum(IUnknown** walk) override;
    HRESULT STDMETHODCALLTYPE Register(IDispatch*, LONG, int, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterPending(LONG, VARIANT*, VARIANT*, int, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revoke(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnNavigate(LONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnActivated(LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    // Lookup by address is refused without writing the out parameters, so callers have to
    // enumerate.
    HRESULT STDMETHODCALLTYPE FindWindowSW(VARIANT*, VARIANT*, int, LONG*, int, IDispatch**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OnCreated(LONG, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessAttachDetach(VARIANT_BOOL) override { return E_NOTIMPL; }

protected:
    bool answers(REFIID iid) const override {
        return IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IShellWindows);
    }

private:
    ShellTestServer& server_;
};

}  // namespace tervalon::shell_test
