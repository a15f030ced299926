#pragma once
// Which process owns a running browser's profile, told by what the browsers
// themselves show of it, never guessed:
// - a Chromium-family browser keeps a message-only window of class
//   "Chrome_MessageWindow" whose title is its user-data folder;
// - Firefox keeps a hidden window of class
//   "Mozilla_firefox_<profile name>_RemoteWindow" for the profile it runs on
//   (the remote service that hands it a second start's command line; a
//   packaged Firefox puts its package's name in between, which cannot be told
//   apart from a profile's name and so is not matched).
// Nothing when no such window names the profile, or windows of more than one
// process do.

#include <filesystem>
#include <optional>
#include <string>

namespace tervalon::windows_layer {

inline constexpr wchar_t kChromiumMessageWindowClass[] = L"Chrome_MessageWindow";

std::optional<long> ChromiumOwner(const std::filesystem::path& userDataDir);
std::optional<long> FirefoxOwner(const std::string& profileName);

// The class name of Firefox's window for a profile, outside a package.
std::wstring FirefoxRemoteWindowClass(const std::string& profileName);

}  // namespace tervalon::windows_layer
