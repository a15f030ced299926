#pragma once
// A scripted stand-in for the shell's ShellWindows: the collection, its
// enumerators, browser windows with HTML, XML or no documents, their script
// windows and openers, each call able to fail with a given HRESULT. It owns
// every object it hands out and counts the references others hold, so a
// test can see each one released exactly once. Windows told to quit leave
// the collection (unless scripted to stay) and are listed.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "counted_object.h"
#include "scripted_window.h"

namespace tervalon::shell_test {

class TestBrowserWindow;
class TestClassFactory;
class TestShellWindows;
class TestWindowEnumerator;

// The ShellWindows class.
inline constexpr CLSID kClsidShellWindows = {
    0x9BA05972, 0xF6A8, 0x11CF, {0xA4, 0x42, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x39}};

class ShellTestServer {
public:
    ShellTestServer();
    ~ShellTestServer();
    ShellTestServer(const ShellTestServer&) = delete;
    ShellTestServer& operator=(const ShellTestServer&) = delete;

    // Opens a window at the end of the collection.
    TestBrowserWindow& open(ScriptedWindow window);
    // The class object, to register or to hand out from DllGetClassObject.
    IClassFactory* factory();

    // Collection-wide failures: "CreateInstance", "_NewEnum",
    // "QueryInterface(IEnumVARIANT)".
    std::map<std::string, HRESULT> failing;
    HRESULT failure(const std::string& call) const;

    // The calls made, as "Document http://a/", when logCalls is set.
    std::vector<std::string> calls;
    bool logCalls = true;
    void log(std::string call);
    // The addresses of the windows told to quit, in order.
    std::vector<std::wstring> quits;
    // Called before each new enumeration, and at each Quit.
    std::function<void()> beforeEnumeration;
    std::function<void(const std::wstring& address)> onQuit;
    int collectionsMade = 0;

    ReferenceLedger ledger;
    // The references held on the server's objects by others, its class
    // object aside.
    long outstanding() const;

    // For the objects themselves.
    std::vector<TestBrowserWindow*> openWindows() const { return {open_.begin(), open_.end()}; }
    TestWindowEnumerator& newEnumerator();
    TestShellWindows& newCollection();
    void quit(TestBrowserWindow& window);

private:
    template <class T, class... Args>
    T& make(Args&&... args);

    std::vector<std::unique_ptr<CountedObject>> objects_;
    std::deque<TestBrowserWindow*> open_;
    TestClassFactory* factory_ = nullptr;
};

}  // namespace tervalon::shell_test
