// The scripted shell as the in-process server of the ShellWindows class, for
// the real tervalon.exe under Wine (registered in the test's prefix).
//   TERVALON_SHELL_SCRIPT  the windows, as shell_script.h reads them; lines
//                          added while the program runs open more windows
//                          at its next enumeration
//   TERVALON_SHELL_QUITS   each Quit appends the window's address and a line end
//   TERVALON_SHELL_LEDGER  when the DLL is unloaded: the references still
//                          held on the server's objects, the ones released
//                          once too often, the most held when an enumeration
//                          began (what a scan left behind, the collection
//                          included), and how many collections were made

#include <windows.h>

#include <algorithm>
#include <string>

#include "shell_script.h"
#include "shell_test_server.h"

namespace {

using tervalon::shell_test::ParseScriptLine;
using tervalon::shell_test::ShellTestServer;

std::wstring Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return length > 0 && length < MAX_PATH * 2 ? std::wstring(value, length) : std::wstring();
}

std::string ReadAll(const std::wstring& path) {
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

void Append(const std::wstring& path, const std::string& bytes) {
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The one server of the process, made when the class is first asked for and
// kept until the process ends (the DLL is never unloaded before).
struct ScriptedShell {
    ShellTestServer server;
    std::wstring script = Environment(L"TERVALON_SHELL_SCRIPT");
    std::wstring quits = Environment(L"TERVALON_SHELL_QUITS");
    std::wstring ledger = Environment(L"TERVALON_SHELL_LEDGER");
    std::size_t consumed = 0;  // bytes of the script taken as windows: whole lines only
    long betweenScans = 0;

    ScriptedShell() {
        server.logCalls = false;
        server.beforeEnumeration = [this] {
            betweenScans = std::max(betweenScans, server.outstanding());
            readNewLines();
        };
        server.onQuit = [this](const std::wstring& address) {
            Append(quits, std::string(address.begin(), address.end()) + "\n");
        };
        readNewLines();
    }

    void readNewLines() {
        if (script.empty()) return;
        const std::string bytes = ReadAll(script);
        while (consumed < bytes.size()) {
            const std::size_t end = bytes.find('\n', consumed);
            if (end == std::string::npos) break;
            std::string_view line(bytes.data() + consumed, end - consumed);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (auto window = ParseScriptLine(line)) server.open(std::move(*window));
            consumed = end + 1;
        }
    }

    void writeLedger() {
        Append(ledger, "outstanding " + std::to_string(server.outstanding()) + "\noverReleases " +
                           std::to_string(server.ledger.overReleases) + "\nbetweenScans " +
                           std::to_string(betweenScans) + "\ncollections " + std::to_string(server.collectionsMade) +
                           "\n");
    }
};

ScriptedShell* shell = nullptr;

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH && shell) shell->writeLedger();
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, tervalon::shell_test::kClsidShellWindows)) return CLASS_E_CLASSNOTAVAILABLE;
    if (!shell) shell = new ScriptedShell;
    return shell->server.factory()->QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() {
    // The windows and their references live as long as the process.
    return S_FALSE;
}
