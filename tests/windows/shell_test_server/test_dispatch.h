#pragma once
// An automation object with read-only properties found by name, as a
// script's objects are: GetIDsOfNames, then Invoke with
// DISPATCH_PROPERTYGET and no arguments.

#include <string>
#include <vector>

#include "counted_object.h"
#include "scripted_window.h"

namespace tervalon::shell_test {

class TestDispatch : public Counted<IDispatch> {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;

protected:
    // names: the properties, numbered from 1 in this order. window: whose
    // failure switch the calls obey (none for a window outside the script).
    TestDispatch(ReferenceLedger& ledger, std::vector<std::wstring> names, const ScriptedWindow* window)
        : Counted(ledger), names_(std::move(names)), window_(window) {}
    bool answers(REFIID iid) const override { return IsEqualIID(iid, IID_IDispatch); }
    HRESULT failure(const std::string& call) const { return window_ ? window_->failure(call) : S_OK; }
    // The value of property number index (from 0).
    virtual HRESULT property(std::size_t index, VARIANT& value) = 0;

private:
    std::vector<std::wstring> names_;
    const ScriptedWindow* window_;
};

}  // namespace tervalon::shell_test
