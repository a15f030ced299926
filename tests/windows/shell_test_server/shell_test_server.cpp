#include "shell_test_server.h"

#include <algorithm>

#include "test_browser_window.h"
#include "test_class_factory.h"
#include "test_shell_windows.h"
#include "test_window_enumerator.h"

namespace tervalon::shell_test {

ShellTestServer::ShellTestServer() : factory_(&make<TestClassFactory>(*this, ledger)) {}

ShellTestServer::~ShellTestServer() = default;

template <class T, class... Args>
T& ShellTestServer::make(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    T& made = *object;
    objects_.push_back(std::move(object));
    return made;
}

TestBrowserWindow& ShellTestServer::open(ScriptedWindow script) {
    auto& window = make<TestBrowserWindow>(*this, ledger, std::move(script));
    const ScriptedWindow* s = &window.script;
    // The window that opened a pop-up, itself opened by nobody.
    TestScriptWindow* opener = s->opener == OpenerKind::Object
                                   ? &make<TestScriptWindow>(ledger, nullptr, OpenerKind::Empty, nullptr)
                                   : nullptr;
    window.scriptWindow = &make<TestScriptWindow>(ledger, s, s->opener, opener);
    if (s->document != DocumentKind::None) window.document = &make<TestDocument>(ledger, *s, window.scriptWindow);
    open_.push_back(&window);
    return window;
}

IClassFactory* ShellTestServer::factory() {
    return factory_;
}

HRESULT ShellTestServer::failure(const std::string& call) const {
    const auto it = failing.find(call);
    return it == failing.end() ? S_OK : it->second;
}

void ShellTestServer::log(std::string call) {
    if (logCalls) calls.push_back(std::move(call));
}

long ShellTestServer::outstanding() const {
    long held = 0;
    for (const auto& object : objects_) {
        if (object.get() != static_cast<CountedObject*>(factory_)) held += object->references();
    }
    return held;
}

TestWindowEnumerator& ShellTestServer::newEnumerator() {
    if (beforeEnumeration) beforeEnumeration();
    return make<TestWindowEnumerator>(*this, ledger, openWindows());
}

TestShellWindows& ShellTestServer::newCollection() {
    ++collectionsMade;
    return make<TestShellWindows>(*this, ledger);
}

void ShellTestServer::quit(TestBrowserWindow& window) {
    quits.push_back(window.script.address);
    if (!window.script.staysAfterQuit) open_.erase(std::remove(open_.begin(), open_.end(), &window), open_.end());
    if (onQuit) onQuit(window.script.address);
}

}  // namespace tervalon::shell_test
