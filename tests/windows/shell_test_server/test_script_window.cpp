/*
 * Gives the value of "opener" in each form the script can choose, so callers can be tried with an
 * object, a null object, no value, a null and an unrelated type.
 */
#include "test_script_window.h"

namespace tervalon::shell_test {

HRESULT TestScriptWindow::property(std::size_t, VARIANT& value) {
    switch (kind_) {
        case OpenerKind::Object:
            V_VT(&value) = VT_DISPATCH;
            V_DISPATCH(&value) = opener_;
            // The reference belongs to the VARIANT, and VariantClear releases it. With a null
            // opener_ the result equals that of NullObject.
            if (opener_) opener_->AddRef();
            break;
        case OpenerKind::NullObject:
            V_VT(&value) = VT_DISPATCH;
            V_DISPATCH(&value) = nullptr;
            break;
        case OpenerKind::Empty:
            V_VT(&value) = VT_EMPTY;
            break;
        case OpenerKind::Null:
            V_VT(&value) = VT_NULL;
            break;
        case OpenerKind::Other:
            // An integer is neither an object nor one of the empty forms, so a caller that reads
            // the VARIANT without checking its type is caught out.
            V_VT(&value) = VT_I4;
            V_I4(&value) = 0;
            break;
    }
    return S_OK;
}

}  // namespace tervalon::shell_test
