#pragma once
// Registering the companion's native host with the user's browsers on
// Windows: a host manifest beside the host for each browser family, and the
// per-user registry values by which each browser finds it.

#include <windows.h>

#include <string>
#include <vector>

namespace tervalon::windows_layer {

inline constexpr char kCompanionHostName[] = "org.tervalon.companion";

struct HostRegistration {
    std::wstring hostPath;       // the host executable, in full
    std::string chromiumOrigin;  // "chrome-extension://<id>/"
    std::string firefoxId;       // the add-on's id
    HKEY root = HKEY_CURRENT_USER;
    std::wstring keyPrefix;  // put before each key (tests keep their keys apart)
};

// The browsers' keys under which a host is registered, with the family whose
// manifest each one names.
struct BrowserHostKey {
    const wchar_t* browser;  // as said to the user
    std::wstring key;        // under the root
    bool firefox;
};
std::vector<BrowserHostKey> BrowserHostKeys(const std::wstring& keyPrefix);

// The manifests' paths: beside the host.
std::wstring ChromiumManifestPath(const std::wstring& hostPath);
std::wstring FirefoxManifestPath(const std::wstring& hostPath);

// Writes both manifests and sets every browser's value; the line to say, or
// an error (what failed) in `error`.
bool RegisterHost(const HostRegistration& registration, std::string& said, std::string& error);
// Removes the values and the manifests RegisterHost wrote; what it did, or
// what failed.
bool UnregisterHost(const HostRegistration& registration, std::string& said, std::string& error);

}  // namespace tervalon::windows_layer
