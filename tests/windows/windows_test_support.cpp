/*
 * Gives the Windows tests scratch folders, registry keys and raw access to files and values by
 * calling the Win32 API directly, so results can be checked without the layer under test. A folder
 * is made on disk when its object is constructed, while a key object only settles a path and
 * leaves creating the key to the test. Both remove what lies below their path when destroyed.
 * Failing to set up a folder or write a file throws, whereas reads report failure as an empty
 * optional.
 */
#include "windows_test_support.h"

#include <stdexcept>

namespace tervalon::windows_test {

namespace {

const wchar_t* W(const Text& t) {
    return reinterpret_cast<const wchar_t*>(t.c_str());
}

Text T(const wchar_t* w) {
    return Text(reinterpret_cast<const char16_t*>(w));
}

// Empties the folder depth first, because RemoveDirectoryW refuses one that still has entries.
void RemoveTree(const Text& folder) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(W(folder + u"\\*"), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const Text name = T(found.cFileName);
            // Following "." would recurse into the same folder without end. In a do-while,
            // continue still runs the FindNextFileW condition, so the walk moves on.
            if (name == u"." || name == u"..") continue;
            const Text full = folder + u"\\" + name;
            // DeleteFileW fails on a read-only file, so the attributes are reset first. The
            // directory test below uses those read earlier, which this call doesn't change.
            SetFileAttributesW(W(full), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                DeleteFileW(W(full));
            }
        } while (FindNextFileW(h, &found));
        // An open search handle can keep the folder from being removed, so it is closed before
        // RemoveDirectoryW.
        FindClose(h);
    }
    RemoveDirectoryW(W(folder));
}

}  // namespace

TempFolder::TempFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, base);
    static int made = 0;
    // GetTempPathW ends its path with a backslash, so the name follows directly. The counter tells
    // folders of one process apart: in process 1234 the second is "tervalon-test-1234-2".
    path_ = T(base) + UniqueName(u"tervalon-test") + u"-" + decimal(++made);
    if (!CreateDirectoryW(W(path_), nullptr)) throw std::runtime_error("no scratch folder");
}

TempFolder::~TempFolder() {
    RemoveTree(path_);
}

// Names come in the order the file system gives them, and those of subfolders are included.
std::vector<Text> TempFolder::files() const {
    std::vector<Text> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(W(path_ + u"\\*"), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const Text name = T(found.cFileName);
        if (name != u"." && name != u"..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

TestKey::TestKey(const char16_t* what) : path_(u"Software\\" + UniqueName(what)) {}

TestKey::~TestKey() {
    // Results are ignored, so a test that never created its key ends quietly.
    RegDeleteTreeW(HKEY_CURRENT_USER, W(path_));
    RegDeleteKeyW(HKEY_CURRENT_USER, W(path_));
}

std::optional<std::string> ReadBytes(const Text& path) {
    // Full sharing lets a test read a file that other code still holds open, provided that code
    // shares reading.
    HANDLE h = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    // A successful read of zero bytes marks the end of the file, so an empty file gives an empty
    // string and not nullopt.
    DWORD n = 0;
    while (ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0) bytes.append(chunk, n);
    CloseHandle(h);
    return bytes;
}

void WriteBytes(const Text& path, const std::string& bytes) {
    HANDLE h = CreateFileW(W(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write a scratch file");
    DWORD n = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
}

Ports WithRealStores(Ports f, Application& app, SettingsStore& settings, Registry& registry) {
    // The members are filled by position, so this order must follow the declaration of Ports.
    return {app,           f.toolkit,      f.browser, f.sound,  f.ini,      f.shell,  f.notifyIcon,
            f.windowProcs, f.windowLookup, settings,  registry, f.urlCache, f.memory, f.history};
}

std::optional<std::pair<DWORD, std::string>> RawValue(const Text& keyPath, const Text& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, W(keyPath), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::pair<DWORD, std::string>> out;
    // With no buffer the call only reports type and size; the second call below fetches the data
    // into a string of that size.
    if (RegQueryValueExW(key, W(name), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::string data(size, '\0');
        if (RegQueryValueExW(key, W(name), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
            ERROR_SUCCESS) {
            // The second call sets size to the bytes it stored. Nothing is trimmed, so a string
            // value keeps any terminator stored with it.
            data.resize(size);
            out = std::make_pair(type, data);
        }
    }
    RegCloseKey(key);
    return out;
}

}  // namespace tervalon::windows_test
