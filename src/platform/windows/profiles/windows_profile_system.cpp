#include "platform/windows/profiles/windows_profile_system.h"

#include <aclapi.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/profiles/firefox_profiles.h"
#include "platform/profiles/path_text.h"
#include "platform/url_cache.h"
#include "platform/windows/ansi_text.h"
#include "platform/windows/desktop/loop_waits.h"
#include "platform/windows/profiles/browser_owners.h"
#include "platform/windows/profiles/win32_folder_removal.h"
#include "platform/windows/user_sid.h"

namespace tervalon::windows_layer {

namespace fs = std::filesystem;
using profiles::ProfilePlace;

namespace {

// Folders deeper than this inside a cache folder are none of the browser's.
constexpr int kDeepestFolder = 32;
// How long the window may go without looking at its messages.
constexpr ULONGLONG kPauseEveryMs = 250;

std::optional<fs::path> EnvironmentFolder(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
    if (n == 0 || n >= std::size(buffer)) return std::nullopt;
    fs::path path(std::wstring(buffer, n));
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

fs::path KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    fs::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) result = path;
    CoTaskMemFree(path);
    return result;
}

std::uint32_t CacheErrorOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return 0;
        case ERROR_LOCK_VIOLATION:
            return kErrorSharingViolationCache;
        default:
            return error;
    }
}

bool IsLink(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string Utf8Name(const wchar_t* name) {
    return Utf8(std::wstring_view(name));
}

// Each entry of a folder but "." and "..", with its attributes.
template <class Visit>
void ForEachEntry(const fs::path& dir, Visit&& visit) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = (dir / L"*").wstring();
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const wchar_t* name = found.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        if (!visit(name, found.dwFileAttributes)) break;
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// A handle for reading that never follows a link at the end of the path: a
// link is opened as itself, and reads as nothing (a folder does not open).
HANDLE OpenForReading(const fs::path& file) {
    return CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

bool HasRegularFile(const fs::path& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Reads go through a first block read at once: the entries' keys lie at the
// start, and each call to the system is dear (under Wine, a round trip to its
// server).
class Win32File : public profiles::ReadOnlyFile {
public:
    explicit Win32File(HANDLE h) : h_(h) {}
    ~Win32File() override { CloseHandle(h_); }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    std::uint64_t size() override {
        LARGE_INTEGER size{};
        return GetFileSizeEx(h_, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    }
    bool readAt(std::uint64_t offset, void* into, std::size_t n) override {
        if (!headRead_) {
            headRead_ = true;
            head_.resize(kHead);
            DWORD read = 0;
            if (!ReadFile(h_, head_.data(), kHead, &read, nullptr)) read = 0;
            head_.resize(read);
        }
        if (offset + n <= head_.size()) {
            std::memcpy(into, head_.data() + offset, n);
            return true;
        }
        if (head_.size() < kHead && offset + n > head_.size()) return false;  // past the end
        auto* bytes = static_cast<char*>(into);
        while (n > 0) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
            DWORD read = 0;
            if (!ReadFile(h_, bytes, chunk, &read, &at) || read == 0) return false;
            bytes += read;
            offset += read;
            n -= read;
        }
        return true;
    }

private:
    static constexpr DWORD kHead = 4096;
    HANDLE h_;
    bool headRead_ = false;
    std::vector<char> head_;
};

// "Profile 12" -> 12; 0 when the name is not of that form.
long ProfileNumber(const std::wstring& name) {
    static const std::wstring prefix = L"Profile ";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 || name.size() > prefix.size() + 9)
        return 0;
    long n = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9') return 0;
        n = n * 10 + (name[i] - L'0');
    }
    return n;
}

// Whether a file or folder belongs to the user running us.
bool OwnedByUser(const fs::path& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const auto user = UserSid::Current();
    const bool same = owner != nullptr && user && EqualSid(owner, user->get());
    LocalFree(descriptor);
    return same;
}

}  // namespace

WindowsProfileHomes WindowsProfileHomesFromEnvironment() {
    WindowsProfileHomes homes;
    homes.localAppData = EnvironmentFolder(L"LOCALAPPDATA").value_or(KnownFolder(FOLDERID_LocalAppData));
    homes.appData = EnvironmentFolder(L"APPDATA").value_or(KnownFolder(FOLDERID_RoamingAppData));
    return homes;
}

const std::vector<ChromiumBrowserDir>& ChromiumBrowserDirs() {
    static const std::vector<ChromiumBrowserDir> dirs = {
        {L"Google\\Chrome\\User Data", u"Google Chrome"},
        {L"Microsoft\\Edge\\User Data", u"Microsoft Edge"},
        {L"Chromium\\User Data", u"Chromium"},
        {L"BraveSoftware\\Brave-Browser\\User Data", u"Brave"},
        {L"Vivaldi\\User Data", u"Vivaldi"},
    };
    return dirs;
}

WindowsProfileSystem::WindowsProfileSystem(WindowsProfileHomes homes, LoopWaits* loop)
    : homes_(std::move(homes)), loop_(loop) {}

bool WindowsProfileSystem::linkFree(const fs::path& path) {
    std::vector<std::wstring> looked;
    bool free = true;
    for (fs::path at = path.lexically_normal(); !at.empty(); at = at.parent_path()) {
        const std::wstring key = at.wstring();
        if (at == homes_.localAppData || at == homes_.appData || at == at.root_path()) break;
        if (const auto known = linkFree_.find(key); known != linkFree_.end()) {
            free = known->second;
            break;
        }
        looked.push_back(key);
        if (IsLink(GetFileAttributesW(key.c_str()))) {
            free = false;
            break;
        }
        if (at == at.parent_path()) break;
    }
    // A link makes everything below it unreachable too.
    for (const std::wstring& key : looked) linkFree_[key] = free;
    return free;
}

std::vector<ProfilePlace> WindowsProfileSystem::findPlaces() {
    linkFree_.clear();
    firefoxNames_.clear();
    std::vector<ProfilePlace> places;
    for (const ChromiumBrowserDir& browser : ChromiumBrowserDirs()) {
        const fs::path userData = homes_.localAppData / browser.folder;
        if (!IsFolder(GetFileAttributesW(userData.c_str()))) continue;
        std::vector<std::pair<long, std::wstring>> names;
        if (linkFree(userData)) {
            ForEachEntry(userData, [&](const wchar_t* name, DWORD attributes) {
                if (!IsFolder(attributes)) return true;
                const std::wstring n = name;
                const long order = n == L"Default" ? 0 : ProfileNumber(n);
                if (n == L"Default" || order > 0) names.emplace_back(order, n);
                return true;
            });
        } else {
            // Behind a link: its profiles are refused, unread.
            names.emplace_back(0, L"Default");
        }
        std::sort(names.begin(), names.end());
        for (const auto& [order, name] : names) {
            ProfilePlace place{BrowserFamily::Chromium,
                               userData / name,
                               {},
                               userData,
                               Text(browser.name) + u" (" + fromUtf8(profiles::Utf8(fs::path(name))) + u")"};
            if (!linkFree(place.dir)) place.refused = kErrorReachedThroughLink;
            places.push_back(std::move(place));
        }
    }
    const fs::path firefoxBase = homes_.appData / L"Mozilla" / L"Firefox";
    const fs::path firefoxCache = homes_.localAppData / L"Mozilla" / L"Firefox";
    const auto firefox =
        profiles::FindFirefoxProfiles(*this, firefoxBase, firefoxCache, [&](const fs::path& dir, bool) {
            const DWORD attributes = GetFileAttributesW(dir.c_str());
            if (!IsFolder(attributes)) return false;
            // A folder elsewhere is taken only when it is a Firefox profile of this
            // user's: Firefox's own files in it, and it is the user's.
            const fs::path inside = dir.lexically_relative(firefoxBase);
            if (inside.empty() || inside.native().starts_with(L"..")) {
                const bool firefoxFiles = HasRegularFile(dir / L"prefs.js") || HasRegularFile(dir / L"times.json");
                return firefoxFiles && linkFree(dir) && OwnedByUser(dir);
            }
            return true;
        });
    for (const profiles::FirefoxProfile& p : firefox) {
        ProfilePlace place{BrowserFamily::Firefox, p.dir, p.cacheDir, p.dir, u"Firefox (" + fromUtf8(p.name) + u")"};
        if (!linkFree(p.dir) || (!p.cacheDir.empty() && !linkFree(p.cacheDir)))
            place.refused = kErrorReachedThroughLink;
        firefoxNames_[p.dir] = p.name;
        places.push_back(std::move(place));
    }
    return places;
}

profiles::ProfileSystem::BrowserUse WindowsProfileSystem::browserOn(const ProfilePlace& place) {
    const bool firefox = place.family == BrowserFamily::Firefox;
    // A running Chromium keeps <User Data>\lockfile open for writing, sharing
    // it for reading only; Firefox keeps parent.lock open sharing nothing. A
    // lock file merely there is left by a browser that ended.
    const fs::path lock = place.lockDir / (firefox ? L"parent.lock" : L"lockfile");
    HANDLE h = CreateFileW(lock.c_str(), firefox ? GENERIC_READ : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return {};
    }
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return {};
    BrowserUse use{true, std::nullopt};
    if (firefox) {
        if (const auto name = firefoxNames_.find(place.dir); name != firefoxNames_.end())
            use.pid = FirefoxOwner(name->second);
    } else {
        use.pid = ChromiumOwner(place.lockDir);
    }
    return use;
}

void WindowsProfileSystem::visitFileNames(const fs::path& dir, const std::function<bool(std::string&& name)>& take) {
    if (!linkFree(dir)) return;
    ForEachEntry(dir, [&](const wchar_t* name, DWORD attributes) {
        return IsFolder(attributes) && !IsLink(attributes) ? true : take(Utf8Name(name));
    });
}

std::size_t WindowsProfileSystem::countFiles(const fs::path& dir, std::size_t most) {
    if (!linkFree(dir)) return 0;
    std::size_t files = 0;
    std::vector<fs::path> folders;
    ForEachEntry(dir, [&](const wchar_t* name, DWORD attributes) {
        if (!IsFolder(attributes) || IsLink(attributes)) {
            ++files;
        } else {
            folders.push_back(dir / name);
        }
        return files <= most;
    });
    for (const fs::path& folder : folders) {
        if (files > most) break;
        files += countFiles(folder, most - files);
    }
    return files;
}

std::uint32_t WindowsProfileSystem::removeFile(const fs::path& file) {
    if (!linkFree(file.parent_path())) return kErrorReachedThroughLink;
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return CacheErrorOf(GetLastError());
    // A link to a folder goes as a folder does; what it leads to stays.
    const BOOL removed = IsFolder(attributes) ? (IsLink(attributes) ? RemoveDirectoryW(file.c_str()) : FALSE)
                                              : DeleteFileW(file.c_str());
    if (removed) return 0;
    if (IsFolder(attributes) && !IsLink(attributes)) return ERROR_ACCESS_DENIED;
    return CacheErrorOf(GetLastError());
}

std::uint32_t WindowsProfileSystem::removeUnder(const fs::path& dir, bool recursive, int depth) {
    std::uint32_t failure = 0;
    std::vector<fs::path> folders;
    std::size_t seen = 0;
    ForEachEntry(dir, [&](const wchar_t* name, DWORD attributes) {
        const fs::path path = dir / name;
        if (++seen % 1024 == 0) stillWorking();
        if (IsFolder(attributes) && !IsLink(attributes)) {
            if (recursive) folders.push_back(path);
            return true;
        }
        const BOOL removed = IsFolder(attributes) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
        if (!removed && failure == 0) failure = CacheErrorOf(GetLastError());
        return true;
    });
    for (const fs::path& folder : folders) {
        if (depth >= kDeepestFolder) break;
        const std::uint32_t error = removeUnder(folder, recursive, depth + 1);
        if (failure == 0) failure = error;
    }
    return failure;
}

std::uint32_t WindowsProfileSystem::removeFilesUnder(const fs::path& dir, bool recursive) {
    if (!linkFree(dir)) return kErrorReachedThroughLink;
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (!IsFolder(attributes)) return attributes == INVALID_FILE_ATTRIBUTES ? 0 : ERROR_DIRECTORY;
    return removeUnder(dir, recursive, 0);
}

bool WindowsProfileSystem::exists(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !IsLink(attributes) && linkFree(path);
}

std::uint32_t WindowsProfileSystem::renameFolder(const fs::path& from, const fs::path& to) {
    if (!linkFree(from.parent_path())) return kErrorReachedThroughLink;
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_FILE_NOT_FOUND;
    // A link is moved by no one: what it leads to is none of the profile's.
    if (!IsFolder(attributes) || IsLink(attributes)) return ERROR_ACCESS_DENIED;
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken stays as it is.
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return 0;
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : error;
}

bool WindowsProfileSystem::makeFolder(const fs::path& dir) {
    // The folder takes the access rights of its parent, as the browser's own do.
    return linkFree(dir.parent_path()) && CreateDirectoryW(dir.c_str(), nullptr);
}

std::unique_ptr<profiles::FolderRemoval> WindowsProfileSystem::removeFolder(const fs::path& dir) {
    if (!linkFree(dir.parent_path())) return nullptr;
    return std::make_unique<Win32FolderRemoval>(dir);
}

bool WindowsProfileSystem::later(std::function<void()> call) {
    if (!loop_) return false;
    loop_->post(std::move(call));
    return true;
}

std::unique_ptr<profiles::ReadOnlyFile> WindowsProfileSystem::openReadOnly(const fs::path& file) {
    if (!linkFree(file.parent_path())) return nullptr;
    HANDLE h = OpenForReading(file);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32File>(h);
}

std::optional<std::string> WindowsProfileSystem::readSmallFile(const fs::path& file, std::size_t largest) {
    const std::unique_ptr<profiles::ReadOnlyFile> in = openReadOnly(file);
    if (!in) return std::nullopt;
    const std::uint64_t size = in->size();
    if (size > largest) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !in->readAt(0, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

void WindowsProfileSystem::stillWorking() {
    // Looking at the queue (taking nothing from it) is what tells the system
    // that the window still answers, so that it is not shown as hung.
    const ULONGLONG now = GetTickCount64();
    if (now - lastPause_ < kPauseEveryMs) return;
    lastPause_ = now;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
}

void* WindowsProfileSystem::allocText(std::size_t bytes) {
    return CoTaskMemAlloc(bytes);
}

void WindowsProfileSystem::freeText(void* text) {
    CoTaskMemFree(text);
}

std::int64_t WindowsProfileSystem::browserTimeNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime) / 10);
}

bool WindowsProfileSystem::fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) {
    const FILETIME in{utc.low, utc.high};
    FILETIME out{};
    if (!FileTimeToLocalFileTime(&in, &out)) return false;
    local = {out.dwLowDateTime, out.dwHighDateTime};
    return true;
}

}  // namespace tervalon::windows_layer
