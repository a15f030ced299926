#pragma once
// A counted object whose interface derives from IDispatch but is called
// through its vtable only: it has no names to look up.

#include "counted_object.h"

namespace tervalon::shell_test {

template <class Interface>
class CountedDispatch : public Counted<Interface> {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
        for (UINT n = 0; ids && n < count; ++n) ids[n] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

protected:
    explicit CountedDispatch(ReferenceLedger& ledger) : Counted<Interface>(ledger) {}
};

}  // namespace tervalon::shell_test
