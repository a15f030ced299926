#pragma once
// Profiles made by the real browsers (real_profile.py), made once and kept in
// the build folder until the browser's version changes, and copied into a
// test's home where the system's browsers keep them; the browsers run on them
// again to see how they take a clean. Implemented by each system's tests.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "test_profiles.h"

namespace tervalon::profiles::testing {

enum class RealBrowser { Chromium, Firefox };

// The browser's profile installed in home where the cleaner looks for it:
// a Chromium user-data folder as the home's "chromium" one, a Firefox profile
// as test.default-esr named in profiles.ini. nullopt (and the reason in why)
// when the browser is not installed or could not make it.
struct InstalledProfile {
    std::filesystem::path browserDir;  // the user-data folder, or the Firefox profile folder
    std::filesystem::path profileDir;  // the profile itself
    std::string site;                  // "http://127.0.0.1:<port>" of the pages it browsed
};
std::optional<InstalledProfile> InstallRealProfile(RealBrowser browser, const TempHome& home, std::string& why);

// Opens the profile in the browser once more on a page of its own and closes
// it; true when the browser started and closed cleanly.
bool Revisit(RealBrowser browser, const InstalledProfile& profile);

// The browser running on the profile until the object goes (on Windows, a
// process holding the profile's lock the way the browser does).
class RunningBrowser {
public:
    RunningBrowser(RealBrowser browser, const InstalledProfile& profile);
    ~RunningBrowser();
    RunningBrowser(const RunningBrowser&) = delete;
    RunningBrowser& operator=(const RunningBrowser&) = delete;
    // Whether it came up and holds its lock.
    bool running() const { return running_; }

private:
    long pid_ = -1;
    bool running_ = false;
    std::shared_ptr<void> holder_;  // what stands for the browser, where that is an object
};

}  // namespace tervalon::profiles::testing
