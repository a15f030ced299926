#pragma once
// What one browser window of the scripted shell is: its address, its
// document, its menu bar and what its script window answers as "opener",
// and which of its calls fail with which HRESULT.

#include <windows.h>

#include <map>
#include <string>

namespace tervalon::shell_test {

enum class DocumentKind { Html, Xml, None };
// An object (another window), a null object reference, VT_EMPTY, VT_NULL,
// or some other value (a number).
enum class OpenerKind { Object, NullObject, Empty, Null, Other };

struct ScriptedWindow {
    std::wstring address;
    DocumentKind document = DocumentKind::Html;
    bool menuBar = false;
    OpenerKind opener = OpenerKind::Object;
    // Told to quit, it stays in the collection (as a window that is slow to
    // close does).
    bool staysAfterQuit = false;
    // Calls of this window, its document and its script window that fail:
    // "Document", "MenuBar", "LocationURL", "Quit", "Next" (the enumerator's
    // fetch of this window), "QueryInterface(IWebBrowser2)",
    // "QueryInterface(DispHTMLDocument)", "GetIDsOfNames(parentWindow)",
    // "Invoke(parentWindow)", "GetIDsOfNames(opener)", "Invoke(opener)".
    std::map<std::string, HRESULT> failing;

    HRESULT failure(const std::string& call) const {
        const auto it = failing.find(call);
        return it == failing.end() ? S_OK : it->second;
    }
};

}  // namespace tervalon::shell_test
