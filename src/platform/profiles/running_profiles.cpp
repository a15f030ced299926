#include "platform/profiles/running_profiles.h"

#include <algorithm>
#include <map>

namespace tervalon::profiles {

namespace fs = std::filesystem;

namespace {

// A profile's settings files are a few hundred KiB; anything much larger is
// no settings file.
constexpr std::size_t kLargestSettings = 16 * 1024 * 1024;

// Whether a Chromium-family profile's settings name the extension: each
// profile has extensions of its own, and the browser records them there.
bool NamesExtension(ProfileSystem& system, const fs::path& profileDir, const std::string& id) {
    if (id.empty()) return false;
    const std::string quoted = "\"" + id + "\"";
    for (const char* name : {"Preferences", "Secure Preferences"}) {
        const auto text = system.readSmallFile(profileDir / name, kLargestSettings);
        if (text && text->find(quoted) != std::string::npos) return true;
    }
    return false;
}

// The profiles of one running browser that its companion connections come
// from: its only profile, or those whose settings name the companion. Empty
// when that cannot be told.
std::vector<const ProfilePlace*> Served(ProfileSystem& system, const std::vector<ProfilePlace>& places,
                                        const std::vector<const BrowserDataRequests::Connection*>& connections) {
    std::vector<const ProfilePlace*> served;
    if (places.size() == 1) {
        served.push_back(&places.front());
    } else {
        for (const ProfilePlace& place : places) {
            if (std::any_of(connections.begin(), connections.end(),
                            [&](const auto* c) { return NamesExtension(system, place.dir, c->extensionId); }))
                served.push_back(&place);
        }
    }
    // Fewer connections than profiles with the companion: some of those do
    // not run it now, and which ones cannot be told.
    if (served.size() > connections.size()) served.clear();
    return served;
}

}  // namespace

RunningProfiles::RunningProfiles(ProfileSystem& system, BrowserDataRequests& requests,
                                 std::chrono::milliseconds patience)
    : system_(system), requests_(requests), patience_(patience) {}

void RunningProfiles::startDeleting(const std::vector<TraceKind>& kinds) {
    deleting_.clear();
    asked_.clear();
    if (kinds.empty()) return;
    const std::vector<BrowserDataRequests::Connection> connections = requests_.connections();
    if (connections.empty()) return;
    std::map<long, std::vector<ProfilePlace>> running;
    for (ProfilePlace& place : system_.findPlaces()) {
        if (place.refused != 0) continue;
        if (const auto pid = system_.browserOn(place).pid) running[*pid].push_back(std::move(place));
    }
    deadline_ = std::chrono::steady_clock::now() + patience_;
    for (const auto& [pid, places] : running) {
        std::vector<const BrowserDataRequests::Connection*> theirs;
        for (const auto& c : connections) {
            if (c.browserPid == pid && c.family == places.front().family) theirs.push_back(&c);
        }
        if (theirs.empty()) continue;
        const std::vector<const ProfilePlace*> served = Served(system_, places, theirs);
        if (served.empty()) continue;
        std::vector<Text> names;
        for (const ProfilePlace* place : served) {
            deleting_.insert(place->dir);
            names.push_back(place->name);
        }
        // One request per kind, so that each kind's outcome is known. The
        // history takes the typed addresses with it: looking for them in a
        // history being emptied would only keep the browser busy.
        const bool history = std::find(kinds.begin(), kinds.end(), TraceKind::History) != kinds.end();
        const bool typed = std::find(kinds.begin(), kinds.end(), TraceKind::TypedUrls) != kinds.end();
        for (const TraceKind kind : kinds) {
            if (kind == TraceKind::TypedUrls && history) continue;
            std::vector<TraceKind> covered{kind};
            if (kind == TraceKind::History && typed) covered.push_back(TraceKind::TypedUrls);
            asked_.push_back({std::move(covered), names, requests_.request(pid, kind)});
        }
    }
}

std::vector<TracesLeft> RunningProfiles::finishDeleting() {
    std::vector<BrowserDataRequests::Ticket> tickets;
    for (const Asked& a : asked_) tickets.insert(tickets.end(), a.tickets.begin(), a.tickets.end());
    const std::vector<BrowserDataRequests::Outcome> outcomes =
        tickets.empty() ? std::vector<BrowserDataRequests::Outcome>{} : requests_.await(tickets, deadline_);
    std::vector<TracesLeft> left;
    std::size_t next = 0;
    for (const Asked& a : asked_) {
        // A request that could not even be sent: the connection has gone.
        std::int32_t error = a.tickets.empty() ? kErrorBrowserRefused : 0;
        for (std::size_t i = 0; i < a.tickets.size(); ++i, ++next) {
            const auto outcome = next < outcomes.size() ? outcomes[next] : BrowserDataRequests::Outcome::NoAnswer;
            if (error != 0 || outcome == BrowserDataRequests::Outcome::Deleted) continue;
            error = outcome == BrowserDataRequests::Outcome::NoAnswer ? kErrorBrowserNoAnswer : kErrorBrowserRefused;
        }
        if (error == 0) continue;
        for (const TraceKind kind : a.kinds) {
            for (const Text& place : a.places) left.push_back({kind, place, error});
        }
    }
    deleting_.clear();
    asked_.clear();
    return left;
}

bool RunningProfiles::deletesItself(const ProfilePlace& place) const {
    return deleting_.count(place.dir) != 0;
}

}  // namespace tervalon::profiles
