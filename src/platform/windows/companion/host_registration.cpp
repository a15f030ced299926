/*
 * Makes a native messaging host known to browsers, and undoes it: two JSON manifests lie beside
 * the host executable, and a registry key per browser names the manifest of its family.
 * RegisterHost writes the manifests before the keys, so no key is set to a manifest that could not
 * be written; UnregisterHost removes the keys first. Both walk the list from BrowserHostKeys and
 * stop at the first failure without undoing earlier steps. Running either again is allowed, as
 * existing items are replaced and absent ones count as removed.
 */
#include "platform/windows/companion/host_registration.h"

#include <fstream>

#include "platform/companion/json_message.h"
#include "platform/windows/ansi_text.h"

namespace tervalon::windows_layer {

namespace {

using companion::Json;

// Keeps the separator: for C:\T\host.exe the last one is at index 4, so the first 5 characters,
// C:\T\, go before the name. A path without a separator gives the bare name, which is relative to
// the current directory.
std::wstring Beside(const std::wstring& hostPath, const wchar_t* name) {
    const auto slash = hostPath.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : hostPath.substr(0, slash + 1)) + name;
}

// Written whole to a file beside it, then moved over the old one.
bool WriteFileWhole(const std::wstring& path, const std::string& text) {
    // In the same directory, hence on the same volume, so the move is a rename and not a copy.
    const std::wstring temporary = path + L".new";
    const HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A short write counts as a failure, and the flush puts the contents on disk before the file
    // takes the real name.
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && FlushFileBuffers(file);
    // Opened without sharing, the file could not be renamed while this handle is open.
    CloseHandle(file);
    if (!ok || !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

// The two families differ only in how they name who may start the host: Firefox by add-on id, the
// Chromium family by extension origin.
std::string Manifest(const HostRegistration& r, bool firefox) {
    Json manifest{{"name", kCompanionHostName},
                  {"description", "Tervalon's companion: tells Tervalon about the browser's windows"},
                  {"path", Utf8(r.hostPath)},
                  {"type", "stdio"}};
    if (firefox) {
        manifest["allowed_extensions"] = Json::array({r.firefoxId});
    } else {
        manifest["allowed_origins"] = Json::array({r.chromiumOrigin});
    }
    return manifest.dump(2) + "\n";
}

std::string Win32Error(DWORD error) {
    return "error " + std::to_string(error);
}

}  // namespace

std::vector<BrowserHostKey> BrowserHostKeys(const std::wstring& keyPrefix) {
    // The last part must equal kCompanionHostName, which the manifests carry as their name: a
    // browser looks the host up by that name. Change both together.
    const std::wstring tail = L"\\NativeMessagingHosts\\org.tervalon.companion";
    // Vivaldi reads Chrome's key.
    return {
        {L"Google Chrome", keyPrefix + L"Software\\Google\\Chrome" + tail, false},
        {L"Chromium", keyPrefix + L"Software\\Chromium" + tail, false},
        {L"Microsoft Edge", keyPrefix + L"Software\\Microsoft\\Edge" + tail, false},
        {L"Brave", keyPrefix + L"Software\\BraveSoftware\\Brave-Browser" + tail, false},
        {L"Firefox", keyPrefix + L"Software\\Mozilla" + tail, true},
    };
}

std::wstring ChromiumManifestPath(const std::wstring& hostPath) {
    return Beside(hostPath, L"org.tervalon.companion.chromium.json");
}

std::wstring FirefoxManifestPath(const std::wstring& hostPath) {
    return Beside(hostPath, L"org.tervalon.companion.firefox.json");
}

bool RegisterHost(const HostRegistration& r, std::string& said, std::string& error) {
    const std::wstring chromium = ChromiumManifestPath(r.hostPath);
    const std::wstring firefox = FirefoxManifestPath(r.hostPath);
    if (!WriteFileWhole(chromium, Manifest(r, false)) || !WriteFileWhole(firefox, Manifest(r, true))) {
        error = "cannot write the host manifests beside " + Utf8(r.hostPath) + " (" + Win32Error(GetLastError()) + ")";
        return false;
    }
    for (const BrowserHostKey& k : BrowserHostKeys(r.keyPrefix)) {
        HKEY key = nullptr;
        // Creates the missing keys along the path, or opens the key when it is already there.
        LONG status = RegCreateKeyExW(r.root, k.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) {
            const std::wstring& value = k.firefox ? firefox : chromium;
            // The null name sets the key's default value, where browsers look for the manifest's
            // path. The size is in bytes and includes the closing null: 10 characters make (10 +
            // 1) * 2 = 22.
            status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(key);
        }
        if (status != ERROR_SUCCESS) {
            error =
                "cannot register the host for " + Utf8(k.browser) + " (" + Win32Error(static_cast<DWORD>(status)) + ")";
            return false;
        }
    }
    said = "registered " + Utf8(r.hostPath) +
           " as the companion's host for Google Chrome, Chromium, Microsoft Edge, Brave, Vivaldi and Firefox";
    return true;
}

bool UnregisterHost(const HostRegistration& r, std::string& said, std::string& error) {
    for (const BrowserHostKey& k : BrowserHostKeys(r.keyPrefix)) {
        const LONG status = RegDeleteKeyW(r.root, k.key.c_str());
        // A key that is not there is no failure, so a partial registration can be removed as well.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            error = "cannot remove the host's registration for " + Utf8(k.browser) + " (" +
                    Win32Error(static_cast<DWORD>(status)) + ")";
            return false;
        }
    }
    for (const std::wstring& manifest : {ChromiumManifestPath(r.hostPath), FirefoxManifestPath(r.hostPath)}) {
        if (!DeleteFileW(manifest.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            error = "cannot remove " + Utf8(manifest) + " (" + Win32Error(GetLastError()) + ")";
            return false;
        }
    }
    said = "removed the companion's host from Google Chrome, Chromium, Microsoft Edge, Brave, Vivaldi and Firefox";
    return true;
}

}  // namespace tervalon::windows_layer
