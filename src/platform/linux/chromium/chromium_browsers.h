#pragma once
// Which Chromium-family browsers to watch, and where each one's DevTools
// endpoint is.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/browsers/browser_dirs.h"

namespace tervalon::linux_layer {

// A browser's DevTools endpoint: ws://host:port/path, host always loopback.
struct DevToolsEndpoint {
    std::string host;
    std::uint16_t port = 0;
    std::string path;
    bool operator==(const DevToolsEndpoint&) const = default;
};

class ChromiumBrowsers {
public:
    // Uses the user's own folders ($HOME, $XDG_CONFIG_HOME).
    ChromiumBrowsers();
    explicit ChromiumBrowsers(BrowserHomes homes) : homes_(std::move(homes)) {}

    // The user-data directories to watch: those listed in
    // <config>/Tervalon/browsers.ini, section [Browsers], when that file
    // exists; else the standard directories of the known browsers that exist.
    std::vector<std::filesystem::path> userDataDirs() const;

    // The endpoint a browser wrote into its user-data directory: the port on
    // the first line, the browser's WebSocket path on the second. Nothing
    // when the file is missing or malformed, or names a host that is not
    // loopback.
    static std::optional<DevToolsEndpoint> endpoint(const std::filesystem::path& userDataDir);

private:
    BrowserHomes homes_;
};

// The folders whose running browser is not watched another way: a browser
// that also reports to us through its companion is left to the companion, so
// that one pop-up is one entry however many ways it is seen.
std::vector<std::filesystem::path> WithoutBrowsersWatchedElsewhere(
    std::vector<std::filesystem::path> userDataDirs, const std::function<bool(long browserPid)>& watchedElsewhere);

// The contents of a DevToolsActivePort file, taken apart.
std::optional<DevToolsEndpoint> ParseDevToolsActivePort(const std::string& text);

}  // namespace tervalon::linux_layer
