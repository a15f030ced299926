/*
 * Turns property names into numbers and numbers into values for late-bound callers. GetIDsOfNames
 * finds a name in the list given at construction, and Invoke checks the number and the kind of
 * call before the derived class's property() supplies the value. Either step can fail by script,
 * under a key that carries the property's name.
 */
#include "test_dispatch.h"

namespace tervalon::shell_test {

namespace {
std::string Narrow(const std::wstring& name) {
    return std::string(name.begin(), name.end());
}
}  // namespace

HRESULT TestDispatch::GetTypeInfoCount(UINT* count) {
    // Zero tells callers there is no type information, so they have to go through GetIDsOfNames.
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT TestDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT TestDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    HRESULT answer = S_OK;
    for (UINT n = 0; n < count; ++n) {
        ids[n] = DISPID_UNKNOWN;
        if (n > 0) continue;  // named arguments: none here
        for (std::size_t i = 0; i < names_.size(); ++i) {
            // Script names are found without regard to case.
            if (_wcsicmp(names[0], names_[i].c_str()) != 0) continue;
            if (const HRESULT failed = failure("GetIDsOfNames(" + Narrow(names_[i]) + ")"); FAILED(failed))
                return failed;
            // DISPIDs are the list index plus one: the first name gets 1, and Invoke subtracts one
            // to get back to index 0.
            ids[0] = static_cast<DISPID>(i + 1);
        }
        if (ids[0] == DISPID_UNKNOWN) answer = DISP_E_UNKNOWNNAME;
    }
    return answer;
}

HRESULT TestDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                             UINT*) {
    if (id < 1 || static_cast<std::size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
    // Tests the one bit, so a caller that sends DISPATCH_METHOD | DISPATCH_PROPERTYGET (1 | 2 = 3)
    // is served as well.
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    const std::size_t index = static_cast<std::size_t>(id - 1);
    if (const HRESULT failed = failure("Invoke(" + Narrow(names_[index]) + ")"); FAILED(failed)) return failed;
    if (!result) return E_POINTER;
    // Sets the result to VT_EMPTY without freeing earlier contents, so property() can rely on an
    // initialised VARIANT.
    VariantInit(result);
    return property(index, *result);
}

}  // namespace tervalon::shell_test
