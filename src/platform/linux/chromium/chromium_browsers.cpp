/*
 * Finds a browser's DevTools address from the small file in its user-data directory, and accepts
 * it only when port, host and path each pass a strict check. endpoint() reads the file with a size
 * limit and hands the text to ParseDevToolsActivePort(), which does all the checking and gives
 * nothing at the first part that fails. The directories come from the homes set at construction,
 * and a separate filter removes those whose running browser is watched elsewhere.
 */
#include "platform/linux/chromium/chromium_browsers.h"

#include <algorithm>
#include <sstream>

#include "platform/linux/chromium/web_socket_client.h"
#include "platform/linux/files/read_file.h"
#include "platform/linux/files/trim.h"

namespace tervalon::linux_layer {

namespace {

// The file holds a port and a path, a few dozen bytes.
constexpr std::size_t kMaxEndpointFileBytes = 4096;

std::string TrimLine(const std::string& s) {
    return std::string(Trim(s, " \t\r\n"));
}

// The limit of five digits comes before std::stoi, which therefore cannot overflow or throw: 99999
// still converts and then fails the range check. `port` is left alone on failure.
bool ParsePort(const std::string& s, std::uint16_t& port) {
    if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int value = std::stoi(s);
    if (value <= 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// The permitted characters include no space, line end, query or percent sign, so the path can go
// into a request line unescaped.
bool SafePath(const std::string& path) {
    return path.rfind("/devtools/browser/", 0) == 0 && std::all_of(path.begin(), path.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '/' || c == '.';
           });
}

}  // namespace

ChromiumBrowsers::ChromiumBrowsers() : homes_(BrowserHomesFromEnvironment()) {}

std::optional<DevToolsEndpoint> ParseDevToolsActivePort(const std::string& text) {
    std::istringstream in(text);
    std::string portLine, pathLine;
    if (!std::getline(in, portLine) || !std::getline(in, pathLine)) return std::nullopt;
    DevToolsEndpoint endpoint{"127.0.0.1", 0, TrimLine(pathLine)};
    if (!ParsePort(TrimLine(portLine), endpoint.port)) return std::nullopt;
    // Some builds write the whole address; its host must then be loopback.
    if (endpoint.path.rfind("ws://", 0) == 0) {
        const std::string rest = endpoint.path.substr(5);
        const auto slash = rest.find('/');
        if (slash == std::string::npos) return std::nullopt;
        const std::string authority = rest.substr(0, slash);
        std::string host, port;
        if (!authority.empty() && authority.front() == '[') {
            const auto close = authority.find(']');
            // The size test keeps close + 1 within the text; "[::1]" without a port ends here.
            if (close == std::string::npos || authority.size() < close + 2 || authority[close + 1] != ':')
                return std::nullopt;
            host = authority.substr(1, close - 1);
            port = authority.substr(close + 2);
        } else {
            // An IPv6 address without brackets is cut at its first colon, which leaves an empty
            // host that the loopback test refuses.
            const auto colon = authority.find(':');
            if (colon == std::string::npos) return std::nullopt;
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (!IsLoopbackHost(host) || !ParsePort(port, endpoint.port)) return std::nullopt;
        endpoint.host = host;
        endpoint.path = rest.substr(slash);
    }
    // Tested last, so that a path cut out of a whole address is checked as well.
    if (!SafePath(endpoint.path)) return std::nullopt;
    return endpoint;
}

std::vector<std::filesystem::path> ChromiumBrowsers::userDataDirs() const {
    return BrowserUserDataDirs(homes_);
}

std::optional<DevToolsEndpoint> ChromiumBrowsers::endpoint(const std::filesystem::path& userDataDir) {
    // Anyone who can write the folder could put a FIFO there; opening one
    // must not hold the window.
    std::error_code error;
    auto text = ReadRegularFile(userDataDir / "DevToolsActivePort", kMaxEndpointFileBytes, error);
    if (!text) return std::nullopt;
    return ParseDevToolsActivePort(*text);
}

std::vector<std::filesystem::path> WithoutBrowsersWatchedElsewhere(
    std::vector<std::filesystem::path> userDataDirs, const std::function<bool(long browserPid)>& watchedElsewhere) {
    // A directory without a running browser has no process to ask about and stays in the list.
    std::erase_if(userDataDirs, [&](const std::filesystem::path& dir) {
        const auto pid = RunningBrowserPid(dir);
        return pid && watchedElsewhere(*pid);
    });
    return userDataDirs;
}

}  // namespace tervalon::linux_layer
