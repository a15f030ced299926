// The test home on Windows: a folder with Local and Roaming standing for
// %LOCALAPPDATA% and %APPDATA%, the browsers' folders in them, and the locks
// a running browser holds open.

#include <windows.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/windows/profiles/browser_owners.h"
#include "platform/windows/profiles/typed_urls_registry.h"
#include "platform/windows/profiles/windows_profile_system.h"
#include "platform/windows/stores/win32_registry.h"
#include "test_profiles.h"
#include "unix_programs.h"

namespace tervalon::profiles::testing {

namespace fs = std::filesystem;

namespace {

// Never through a link: a link goes, what it leads to stays.
void RemoveTree(const fs::path& folder) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder / L"*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const fs::path full = folder / name;
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                if (!RemoveDirectoryW(full.c_str())) DeleteFileW(full.c_str());
            } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(full);
            } else {
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(folder.c_str());
}

struct Held {
    HANDLE file = INVALID_HANDLE_VALUE;
    HWND window = nullptr;
};
std::map<fs::path, Held>& HeldLocks() {
    static std::map<fs::path, Held> held;
    return held;
}

LRESULT CALLBACK Quiet(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

HWND MakeWindow(const std::wstring& cls, const std::wstring& title, bool messageOnly) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Quiet;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls.c_str();
    RegisterClassW(&wc);
    return CreateWindowExW(0, cls.c_str(), title.c_str(), 0, 0, 0, 0, 0, messageOnly ? HWND_MESSAGE : nullptr, nullptr,
                           wc.hInstance, nullptr);
}

void Hold(const fs::path& file, bool shareRead, HWND window) {
    ReleaseLockOf(file);
    Held h;
    h.file = CreateFileW(file.c_str(), shareRead ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE,
                         shareRead ? FILE_SHARE_READ : 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    h.window = window;
    HeldLocks()[file] = h;
}

// The registry of the prefix, with the typed-address key over the home's profiles.
struct TypedUrlsParts {
    TypedUrlsParts(ProfileSystem& system, const RunningProfiles* running) : typed(system, running) {}
    windows_layer::Win32Registry real;
    ProfileTypedUrls typed;
};
class OwnedTypedUrlsRegistry : private TypedUrlsParts, public windows_layer::TypedUrlsRegistry {
public:
    OwnedTypedUrlsRegistry(ProfileSystem& system, const RunningProfiles* running)
        : TypedUrlsParts(system, running), TypedUrlsRegistry(real, typed) {}
};

}  // namespace

void ReleaseLockOf(const fs::path& file) {
    auto& held = HeldLocks();
    const auto it = held.find(file);
    if (it == held.end()) return;
    if (it->second.window) DestroyWindow(it->second.window);
    if (it->second.file != INVALID_HANDLE_VALUE) CloseHandle(it->second.file);
    held.erase(it);
}

// The Unix paths of the links made: Wine cannot remove a link to a folder,
// so the home's own go from the Unix side when it goes.
std::vector<std::string>& LinksMade() {
    static std::vector<std::string> links;
    return links;
}

bool MakeLink(const fs::path& link, const fs::path& target) {
    // Wine shows a Unix link to a folder as a reparse point, but one to a
    // file as that file itself: no link the system could tell as one.
    if (!fs::is_directory(target)) return false;
    const auto from = UnixPath(link);
    const auto to = UnixPath(target);
    if (!from || !to || RunUnixShell("ln -s " + ShellQuoted(*to) + " " + ShellQuoted(*from), 30) != 0) return false;
    LinksMade().push_back(*from);
    return true;
}

TempHome::TempHome() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, base);
    static int made = 0;
    root_ = fs::path(base) / (L"tervalon-profiles-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++made) + L"-" + std::to_wstring(GetTickCount64()));
    fs::create_directories(root_ / L"Local");
    fs::create_directories(root_ / L"Roaming");
    system_ = std::make_unique<windows_layer::WindowsProfileSystem>(
        windows_layer::WindowsProfileHomes{root_ / L"Local", root_ / L"Roaming"});
}

TempHome::~TempHome() {
    ReleaseProfileLocks();
    if (const auto unixRoot = UnixPath(root_)) {
        std::string command;
        std::erase_if(LinksMade(), [&](const std::string& link) {
            if (!link.starts_with(*unixRoot + "/")) return false;
            command += " " + ShellQuoted(link);
            return true;
        });
        if (!command.empty()) (void)RunUnixShell("rm -f" + command, 30);
    }
    RemoveTree(root_);
}

fs::path TempHome::userDataDir(const std::string& browser) const {
    static const std::map<std::string, const wchar_t*> folders = {
        {"chromium", L"Chromium\\User Data"},
        {"google-chrome", L"Google\\Chrome\\User Data"},
        {"BraveSoftware/Brave-Browser", L"BraveSoftware\\Brave-Browser\\User Data"},
        {"microsoft-edge", L"Microsoft\\Edge\\User Data"},
        {"vivaldi", L"Vivaldi\\User Data"},
    };
    const auto it = folders.find(browser);
    if (it == folders.end()) throw std::runtime_error("no such browser on Windows: " + browser);
    return root_ / L"Local" / it->second;
}

fs::path TempHome::firefoxDir() const {
    return root_ / L"Roaming" / L"Mozilla" / L"Firefox";
}

std::string TempHome::firefoxPath(const std::string& name) const {
    return "Profiles/test." + name;
}

void LockProfileFolder(const fs::path& userDataDir, long pid) {
    HWND window = nullptr;
    if (pid == SelfPid()) window = MakeWindow(windows_layer::kChromiumMessageWindowClass, userDataDir.wstring(), true);
    Hold(userDataDir / L"lockfile", true, window);
}

void LockFirefoxProfile(const fs::path& profileDir, long pid, const std::string& name) {
    HWND window = nullptr;
    if (pid == SelfPid()) window = MakeWindow(windows_layer::FirefoxRemoteWindowClass(name), L"", false);
    Hold(profileDir / L"parent.lock", false, window);
}

void ReleaseProfileLocks() {
    while (!HeldLocks().empty()) ReleaseLockOf(HeldLocks().begin()->first);
}

long SelfPid() {
    return static_cast<long>(GetCurrentProcessId());
}

bool UseUtcZone() {
    TIME_ZONE_INFORMATION zone{};
    const DWORD kind = GetTimeZoneInformation(&zone);
    const LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
    return bias == 0;
}

std::unique_ptr<Registry> MakeTypedUrlsRegistry(const TempHome& home, const RunningProfiles* running) {
    return std::make_unique<OwnedTypedUrlsRegistry>(home.system(), running);
}

}  // namespace tervalon::profiles::testing
