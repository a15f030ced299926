#pragma once
// The URL history store over the history databases of the user's browser
// profiles (Chromium-family "History", Firefox "places.sqlite"), and the
// store's date conversions in the local time zone.

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/profiles/profile_place.h"
#include "platform/profiles/profile_system.h"
#include "platform/profiles/running_profiles.h"
#include "platform/url_history.h"

namespace tervalon::profiles {

// Microseconds since 1601 (the browsers' times) <-> FILETIME.
FileTime FileTimeFromBrowserTime(std::int64_t microseconds);
std::int64_t BrowserTimeFromFileTime(const FileTime& time);

class ProfileHistoryStore : public UrlHistoryStore {
public:
    // A clear leaves alone the profiles whose running browser deletes its own
    // history (running may be null).
    explicit ProfileHistoryStore(ProfileSystem& system, const RunningProfiles* running = nullptr);

    // Finds the profiles; profiles without a history database give an empty
    // history. Each profile is changed on its own, all of its files or none:
    // a profile that is in use or damaged is left as it was and named by
    // placesLeft(), while the others are changed.
    HResult create(std::unique_ptr<UrlHistoryStg>& store) override;
    void taskMemFree(void* memory) override;
    bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) override;
    bool fileTimeToSystemTime(const FileTime& time, SystemTime& out) override;
    bool systemTimeToVariantTime(const SystemTime& time, double& out) override;

private:
    ProfileSystem& system_;
    const RunningProfiles* running_;
};

// The places that have a history database, and those refused.
std::vector<ProfilePlace> PlacesWithHistory(ProfileSystem& system);

}  // namespace tervalon::profiles
