/*
 * Answers the browser calls from the window's script. Each call with a valid out pointer goes
 * through call(), which logs it and looks up its scripted failure before a result is produced. A
 * document leaves with a reference added for the caller, and a Quit that does not fail is passed
 * on to the server, which keeps the collection.
 */
#include "test_browser_window.h"

#include "shell_test_server.h"

namespace tervalon::shell_test {

TestBrowserWindow::TestBrowserWindow(ShellTestServer& server, ReferenceLedger& ledger, ScriptedWindow s)
    : CountedDispatch(ledger), script(std::move(s)), server_(server) {}

bool TestBrowserWindow::answers(REFIID iid) const {
    return IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IWebBrowser) || IsEqualIID(iid, IID_IWebBrowserApp) ||
           IsEqualIID(iid, IID_IWebBrowser2);
}

HRESULT TestBrowserWindow::refusal(REFIID iid) const {
    return IsEqualIID(iid, IID_IWebBrowser2) ? script.failure("QueryInterface(IWebBrowser2)") : S_OK;
}

// Logs before looking up the failure, so refused calls are listed too. The address is narrowed one
// wchar_t to one char, which keeps ASCII text only.
HRESULT TestBrowserWindow::call(const char* name) {
    server_.log(std::string(name) + " " + std::string(script.address.begin(), script.address.end()));
    return script.failure(name);
}

HRESULT TestBrowserWindow::get_Document(IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (const HRESULT failed = call("Document"); FAILED(failed)) return failed;
    // A window without a document still succeeds, with null in *out, so callers must test the
    // pointer as well as the HRESULT.
    if (document) {
        document->AddRef();
        *out = document;
    }
    return S_OK;
}

HRESULT TestBrowserWindow::get_MenuBar(VARIANT_BOOL* shown) {
    if (!shown) return E_POINTER;
    if (const HRESULT failed = call("MenuBar"); FAILED(failed)) return failed;
    *shown = script.menuBar ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT TestBrowserWindow::get_LocationURL(BSTR* address) {
    if (!address) return E_POINTER;
    *address = nullptr;
    if (const HRESULT failed = call("LocationURL"); FAILED(failed)) return failed;
    *address = SysAllocStringLen(script.address.data(), static_cast<UINT>(script.address.size()));
    // An empty address still gives a non-null BSTR, so null here means the allocation failed.
    return *address ? S_OK : E_OUTOFMEMORY;
}

HRESULT TestBrowserWindow::Quit() {
    if (const HRESULT failed = call("Quit"); FAILED(failed)) return failed;
    server_.quit(*this);
    return S_OK;
}

}  // namespace tervalon::shell_test
