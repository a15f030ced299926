#pragma once
// The native host's checks that both systems' hosts make alike, as tables
// that each system's host test runs against its own host program: who may
// start it, and what it does with bad bytes from either side.

#include <string>
#include <vector>

namespace tervalon::companion::testing {

// The host's arguments, and the browser it then names in its hello (null:
// the host refuses to run).
struct CallerCase {
    std::vector<std::string> args;
    const char* browser;
};
// `manifest` is where Firefox would pass the host's manifest on this system.
std::vector<CallerCase> CallerCases(const std::string& chromiumOrigin, const std::string& firefoxId,
                                    const std::string& manifest);

// Bytes from the browser after which the host ends with status 1, saying
// `said`, and passes nothing of them on.
struct BrowserInputCase {
    const char* what;
    std::string bytes;  // in the browser's framing
    const char* said;
};
std::vector<BrowserInputCase> BadBrowserInput();

// Bytes from Tervalon after which the host drops that connection (saying
// "dropped the connection") and connects again.
struct TervalonInputCase {
    const char* what;
    std::string bytes;  // in the framing of Tervalon's side
};
std::vector<TervalonInputCase> BadTervalonInput();

}  // namespace tervalon::companion::testing
