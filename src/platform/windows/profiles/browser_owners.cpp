#include "platform/windows/profiles/browser_owners.h"

#include <windows.h>

#include <set>
#include <vector>

#include "platform/windows/ansi_text.h"

namespace tervalon::windows_layer {

namespace fs = std::filesystem;

namespace {

// A folder as the system compares it: absolute, no trailing separator, and
// without regard to letter case.
std::wstring Folded(std::wstring path) {
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    if (!path.empty()) CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

std::optional<long> OnlyOne(const std::set<long>& pids) {
    if (pids.size() != 1) return std::nullopt;
    return *pids.begin();
}

long PidOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return static_cast<long>(pid);
}

struct FirefoxSearch {
    std::wstring cls;
    std::set<long> pids;
};

BOOL CALLBACK LookAtTopWindow(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<FirefoxSearch*>(param);
    wchar_t name[260] = {};
    const int n = GetClassNameW(window, name, 257);
    if (n > 0 && search.cls == std::wstring_view(name, static_cast<std::size_t>(n))) search.pids.insert(PidOf(window));
    return TRUE;
}

}  // namespace

std::optional<long> ChromiumOwner(const fs::path& userDataDir) {
    const std::wstring wanted = Folded(fs::absolute(userDataDir).lexically_normal().wstring());
    std::set<long> pids;
    HWND after = nullptr;
    for (int guard = 0; guard < 4096; ++guard) {
        HWND window = FindWindowExW(HWND_MESSAGE, after, kChromiumMessageWindowClass, nullptr);
        if (window == nullptr) break;
        after = window;
        // Read without sending the window a message: its owner may be busy.
        wchar_t title[MAX_PATH * 4] = {};
        const int n = InternalGetWindowText(window, title, static_cast<int>(std::size(title)));
        if (n > 0 && Folded(std::wstring(title, static_cast<std::size_t>(n))) == wanted) pids.insert(PidOf(window));
    }
    return OnlyOne(pids);
}

std::wstring FirefoxRemoteWindowClass(const std::string& profileName) {
    return L"Mozilla_firefox_" + WideFromUtf8(profileName) + L"_RemoteWindow";
}

std::optional<long> FirefoxOwner(const std::string& profileName) {
    if (profileName.empty()) return std::nullopt;
    FirefoxSearch search{FirefoxRemoteWindowClass(profileName), {}};
    // Longer class names are hashed by Firefox: not to be told apart.
    if (search.cls.size() > 256) return std::nullopt;
    EnumWindows(LookAtTopWindow, reinterpret_cast<LPARAM>(&search));
    return OnlyOne(search.pids);
}

}  // namespace tervalon::windows_layer
