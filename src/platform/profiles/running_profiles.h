#pragma once
// The privacy cleaner's way to a running browser. A browser that runs on a
// profile to be cleaned, with the companion connected, deletes its own traces
// when asked, kind by kind, while the stores leave its profile alone. The
// companion's connection is matched to the profile by the browser's process:
// the one the system tells owns the profile (holding its lock) is the one that
// started the companion's native host. A running browser whose process cannot
// be told is never matched.

#include <chrono>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/profiles/browser_data_requests.h"
#include "platform/profiles/profile_place.h"
#include "platform/profiles/profile_system.h"
#include "platform/running_browsers.h"

namespace tervalon::profiles {

class RunningProfiles : public RunningBrowsers {
public:
    // How long the browsers have to answer, counted from when they were
    // asked: they take about 0.1 s, and the window waits meanwhile.
    static constexpr std::chrono::milliseconds kPatience{3000};

    RunningProfiles(ProfileSystem& system, BrowserDataRequests& requests,
                    std::chrono::milliseconds patience = kPatience);

    void startDeleting(const std::vector<TraceKind>& kinds) override;
    std::vector<TracesLeft> finishDeleting() override;
    // Whether the place's browser deletes its own traces in the clean under
    // way, so that the stores leave the place alone.
    bool deletesItself(const ProfilePlace& place) const;

private:
    struct Asked {
        std::vector<TraceKind> kinds;  // what the request's outcome tells of
        std::vector<Text> places;
        std::vector<BrowserDataRequests::Ticket> tickets;
    };

    ProfileSystem& system_;
    BrowserDataRequests& requests_;
    std::chrono::milliseconds patience_;
    std::set<std::filesystem::path> deleting_;  // the profile folders of the clean under way
    std::vector<Asked> asked_;
    std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace tervalon::profiles
