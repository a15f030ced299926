#pragma once
// Small browser profiles built by the tests in a home folder of their own:
// History, Cookies and disk cache files in the browsers' formats, placed
// where the system's browsers keep them.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/profiles/profile_system.h"
#include "platform/profiles/running_profiles.h"
#include "platform/registry.h"

namespace tervalon::profiles::testing {

// A home folder of the test's own, with the system's profile cleaner over it.
// Implemented by each system's tests.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The system's profile cleaner over this home.
    ProfileSystem& system() const { return *system_; }
    // The user-data folder of a Chromium-family browser, named as the Linux
    // folder under the config home ("chromium", "google-chrome",
    // "BraveSoftware/Brave-Browser"), where this system keeps it.
    std::filesystem::path userDataDir(const std::string& browser = "chromium") const;
    // <user-data folder>/<profile>, made with its parents.
    std::filesystem::path profile(const std::string& browser = "chromium", const std::string& name = "Default") const;
    // The folder holding Firefox's profiles.ini.
    std::filesystem::path firefoxDir() const;
    // How profiles.ini names a profile folder of ours relative to firefoxDir().
    std::string firefoxPath(const std::string& name) const;

private:
    std::filesystem::path root_;
    std::unique_ptr<ProfileSystem> system_;
};

struct UrlRow {
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::int64_t typedCount = 0;
    std::int64_t lastVisit = 0;  // microseconds since 1601
    std::int64_t visits = 1;     // rows made in visits (and the tables keyed by url)
};

// A History database with urls, visits, keyword_search_terms, visited_links,
// segments and segment_usage.
void WriteHistory(const std::filesystem::path& profileDir, const std::vector<UrlRow>& rows);

struct CookieRow {
    std::string host, name, path;
};
void WriteCookies(const std::filesystem::path& profileDir, const std::vector<CookieRow>& rows);

// A disk cache entry file "<hash>_0" holding key, as the browser writes it.
std::filesystem::path WriteCacheEntry(const std::filesystem::path& cacheDataDir, std::uint64_t hash,
                                      const std::string& key);
// The key the browser gives an HTTP entry of url.
std::string HttpKey(const std::string& url);

// Firefox's files in the shapes Firefox ESR gives them: places.sqlite with
// moz_places and moz_historyvisits (lastVisit in microseconds since 1970),
// cookies.sqlite, and a cache2 entry file holding key.
void WriteFirefoxPlaces(const std::filesystem::path& profileDir, const std::vector<UrlRow>& rows);
void WriteFirefoxCookies(const std::filesystem::path& profileDir, const std::vector<CookieRow>& rows);
std::filesystem::path WriteFirefoxCacheEntry(const std::filesystem::path& entriesDir, std::uint64_t hash,
                                             const std::string& key);
// A Firefox profile folder named in profiles.ini.
std::filesystem::path FirefoxProfile(const TempHome& home, const std::string& name = "default-esr");

// Runs SQL on a database file; the first column of every row.
std::vector<std::string> Query(const std::filesystem::path& file, const std::string& sql);
std::int64_t Count(const std::filesystem::path& file, const std::string& table);
void Exec(const std::filesystem::path& file, const std::string& sql);

// Makes the system see a browser running on the user-data folder, in the
// process pid (on Windows: this process, holding the folder's lockfile). Held
// until ReleaseProfileLocks or the home goes.
void LockProfileFolder(const std::filesystem::path& userDataDir, long pid);
// The same for a Firefox profile of that name.
void LockFirefoxProfile(const std::filesystem::path& profileDir, long pid, const std::string& name = "default-esr");
void ReleaseProfileLocks();
// Only the lock on that file.
void ReleaseLockOf(const std::filesystem::path& lockFile);

// A symbolic link at `link` to `target`, made as a user would (as Wine shows
// one on Windows: a reparse point); false when it cannot be made.
bool MakeLink(const std::filesystem::path& link, const std::filesystem::path& target);

// This process.
long SelfPid();

// Makes the local time zone UTC for this process where the system lets a
// test do that; false where it cannot (dates are then not compared).
bool UseUtcZone();

// The system's registry with the typed-address key over the home's profiles.
std::unique_ptr<Registry> MakeTypedUrlsRegistry(const TempHome& home, const RunningProfiles* running = nullptr);

}  // namespace tervalon::profiles::testing
