/*
 * Reads the server's open windows afresh at each call, so separate collection objects agree and a
 * count can be outdated by the next Item. Enumeration goes through an object the server makes.
 */
#include "test_shell_windows.h"

#include "shell_test_server.h"
#include "test_browser_window.h"
#include "test_window_enumerator.h"

namespace tervalon::shell_test {

HRESULT TestShellWindows::get_Count(LONG* count) {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(server_.openWindows().size());
    return S_OK;
}

HRESULT TestShellWindows::Item(VARIANT index, IDispatch** window) {
    if (!window) return E_POINTER;
    *window = nullptr;
    VARIANT number;
    VariantInit(&number);
    // Converts other index types too, so the string "1" works as 1; what cannot become a number is
    // an invalid argument.
    if (FAILED(VariantChangeType(&number, &index, 0, VT_I4))) return E_INVALIDARG;
    const auto open = server_.openWindows();
    // Out of range is a success code with a null window: with two windows open, 0 and 1 are found,
    // 2 and -1 give S_FALSE.
    if (V_I4(&number) < 0 || static_cast<std::size_t>(V_I4(&number)) >= open.size()) return S_FALSE;
    *window = open[static_cast<std::size_t>(V_I4(&number))];
    (*window)->AddRef();
    return S_OK;
}

HRESULT TestShellWindows::_NewEnum(IUnknown** walk) {
    if (!walk) return E_POINTER;
    *walk = nullptr;
    server_.log("_NewEnum");
    // A scripted failure returns before newEnumerator() is called, so no enumerator is made for
    // it.
    if (const HRESULT failed = server_.failure("_NewEnum"); FAILED(failed)) return failed;
    TestWindowEnumerator& enumerator = server_.newEnumerator();
    enumerator.AddRef();
    *walk = static_cast<IEnumVARIANT*>(&enumerator);
    return S_OK;
}

}  // namespace tervalon::shell_test
