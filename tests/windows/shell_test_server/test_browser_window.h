/*
 * Holds one window's script beside plain pointers to its document and script window, and presents
 * them as a COM browser object. The working calls read the script when they are made, so a change
 * to it shows at the next call. The server reference serves for logging and for passing on Quit.
 * Interface requests are decided by answers(), which lists what the object supports, and
 * refusal(), which lets the script fail one of them.
 */
#pragma once
// One browser window of the scripted shell as IWebBrowser2: Document,
// MenuBar, LocationURL and Quit as the script says; the rest E_NOTIMPL.

#include <windows.h>
// After windows.h, which it builds on.
#include <exdisp.h>

#include "counted_dispatch.h"
#include "scripted_window.h"
#include "test_document.h"

namespace tervalon::shell_test {

// The forward declaration is enough here, as the header only keeps a reference; the .cpp includes
// the full class.
class ShellTestServer;

class TestBrowserWindow : public CountedDispatch<IWebBrowser2> {
public:
    // Takes the script by value and moves it in. scriptWindow and document start as null and have
    // to be set after construction.
    TestBrowserWindow(ShellTestServer& server, ReferenceLedger& ledger, ScriptedWindow script);

    // The script, which a test may change between scans.
    ScriptedWindow script;
    // The objects behind the window, made with it.
    TestScriptWindow* scriptWindow = nullptr;
    // Null is a valid state: get_Document then returns S_OK with a null pointer. This class
    // neither adds nor releases a reference for the pointer it keeps.
    TestDocument* document = nullptr;

    // On success with a document the caller owns one reference and must release it; on a scripted
    // failure *document is null.
    HRESULT STDMETHODCALLTYPE get_Document(IDispatch** document) override;
    // A scripted failure leaves *shown as it was, while get_Document and get_LocationURL null
    // their out parameter first.
    HRESULT STDMETHODCALLTYPE get_MenuBar(VARIANT_BOOL* shown) override;
    // Allocates a new BSTR at each successful call, which the caller frees with SysFreeString.
    HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* address) override;
    // With a scripted failure the server is not told, so the window does not count as quit.
    HRESULT STDMETHODCALLTYPE Quit() override;

    // From here on the overrides exist because IWebBrowser2 is abstract without them. They change
    // no state and leave out parameters unwritten, so a caller has to check the HRESULT before
    // reading one.
    HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoHome() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoSearch() override { return E_NOTIMPL; }
    // The address cannot be changed through COM: Navigate and Navigate2 both refuse, and
    // script.address stays what the test made it.
    HRESULT STDMETHODCALLTYPE Navigate(BSTR, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Refresh() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Refresh2(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Application(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Container(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TopLevelContainer(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Type(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Left(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Left(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Top(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Top(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Width(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Width(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Height(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Height(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LocationName(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ClientToWindow(int*, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PutProperty(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProperty(BSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR*) override { return E_NOTIMPL; }
    // The class keeps no window handle, so code under test has to tell windows apart by other
    // means, such as the address.
    HRESULT STDMETHODCALLTYPE get_HWND(SHANDLE_PTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FullName(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Path(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StatusBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StatusBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StatusText(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StatusText(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ToolBar(int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ToolBar(int) override { return E_NOTIMPL; }
    // Only the getter works: what get_MenuBar reports comes from script.menuBar alone.
    HRESULT STDMETHODCALLTYPE put_MenuBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FullScreen(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_FullScreen(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Navigate2(VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryStatusWB(OLECMDID, OLECMDF*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID, OLECMDEXECOPT, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ShowBrowserBar(VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    // A caller that waits for READYSTATE_COMPLETE gets an error here, not a state to poll.
    HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Offline(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Offline(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Silent(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Silent(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RegisterAsBrowser(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RegisterAsBrowser(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RegisterAsDropTarget(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RegisterAsDropTarget(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TheaterMode(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_TheaterMode(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AddressBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AddressBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Resizable(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Resizable(VARIANT_BOOL) override { return E_NOTIMPL; }

protected:
    // The four interfaces accepted form one inheritance chain from IDispatch to IWebBrowser2, so
    // the same vtable can serve them all.
    bool answers(REFIID iid) const override;
    // Only IWebBrowser2 can be refused by script. IDispatch gets S_OK, so a window can be handed
    // out as an enumerator's item and still fail when asked for its browser interface.
    HRESULT refusal(REFIID iid) const override;

private:
    // The call's failure from the script, logged with the window's address.
    HRESULT call(const char* name);
    // Not owned: the server has to outlive the window, since call() and Quit() go through it.
    ShellTestServer& server_;
};

}  // namespace tervalon::shell_test
