#pragma once
// The URL cache over the user's browser profiles, Chromium-family and
// Firefox: every disk cache entry (with the code cache's), the GPU and shader
// cache folders, and every cookie, entry by entry.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/profiles/folder_removals.h"
#include "platform/profiles/profile_place.h"
#include "platform/profiles/profile_system.h"
#include "platform/profiles/running_profiles.h"
#include "platform/url_cache.h"

namespace tervalon::profiles {

// The key of a Chromium disk cache entry file ("<16 hex>_0"), read from the
// entry header; empty when the file is not such an entry.
std::string ReadCacheEntryKey(ProfileSystem& system, const std::filesystem::path& file);
// The URL a Chromium entry key stands for: the text after its last blank, or
// for a code cache entry the script's address.
std::string UrlOfCacheKey(const std::string& key);
// The key of a Firefox cache2 entry file, from the metadata at its end;
// empty when the file is not such an entry.
std::string ReadFirefoxEntryKey(ProfileSystem& system, const std::filesystem::path& file);
// The URL a Firefox entry key stands for: the text after its tags.
std::string UrlOfFirefoxKey(const std::string& key);

class ProfileUrlCache : public UrlCache {
public:
    // A cache folder holding more entries than this is listed as one entry
    // for all its files: the listing stays short and quick, and a delete of
    // the cache takes them all the same. Such a folder, and any cache folder
    // of more files than this, is too large to be emptied while the window
    // waits: a delete moves it aside at once and its files go from the event
    // loop (FolderRemovals).
    static constexpr std::size_t kMostEntriesPerFolder = 200'000;

    // A listing leaves out the profiles whose running browser deletes its own
    // cache and cookies (running may be null).
    explicit ProfileUrlCache(ProfileSystem& system, const RunningProfiles* running = nullptr,
                             std::size_t mostEntriesPerFolder = kMostEntriesPerFolder,
                             std::size_t mostRemovedPerTurn = FolderRemovals::kMostPerTurn);
    ~ProfileUrlCache() override;

    CacheEnumHandle findFirst(void* block, std::uint32_t& size) override;
    bool findNext(CacheEnumHandle handle, void* block, std::uint32_t& size) override;
    void findClose(CacheEnumHandle handle) override;
    // Removes every entry listed under url: the files of a cached entry or a
    // cache folder, the rows of a cookie. False when nothing was removed,
    // among others when the profile's browser runs.
    bool deleteEntry(const std::string& url) override;
    std::uint32_t lastError() override { return lastError_; }
    void beginDeletes() override;
    std::vector<CacheEntryLeft> endDeletes() override;

    enum class Kind {
        ChromiumEntry,   // "<hash>_0" with "_1" and "_s" beside it
        FirefoxEntry,    // a cache2 entry file; the folder's index goes with it
        Folder,          // a cache folder without addresses: its files go
        LargeFolder,     // a cache folder too large to empty now: moved aside
        SetAside,        // a folder moved aside whose files did not all go: tried again
        ChromiumCookie,  // a row of Cookies
        FirefoxCookie,   // a row of cookies.sqlite
        CookieStore,     // a cookie database that could not be read: all its rows
        Refused,         // what a place that must be left as it is holds of one kind
    };
    struct Entry {
        std::string url;
        Kind kind = Kind::ChromiumEntry;
        std::uint32_t type = kNormalCacheEntry;
        std::size_t place = 0;         // index into the listing's places
        std::filesystem::path file;    // the entry's file, folder or cookie database
        bool hasStream = false;        // its "_1" file, seen when listed
        bool hasSparse = false;        // its "_s" file
        std::string host, name, path;  // a cookie's row
    };

private:
    struct Listing {
        std::vector<ProfilePlace> places;
        std::vector<Entry> entries;
    };
    struct Enumeration {
        std::shared_ptr<const Listing> listing;
        std::size_t position = 0;
    };

    std::shared_ptr<const Listing> list();
    void remember(const std::shared_ptr<const Listing>& listing);
    bool fill(const Entry& e, void* block, std::uint32_t& size);
    // 0, or the error that kept the entry.
    std::uint32_t removeFiles(const Entry& e);
    std::uint32_t deleteCookies(const ProfilePlace& place, const std::filesystem::path& file, Kind kind,
                                const std::vector<const Entry*>& rows);
    void leave(const std::string& url, const ProfilePlace& place, std::uint32_t error);
    // Whether the browser of a place of the last listing runs.
    bool runs(std::size_t place);

    class GroupCommit;
    ProfileSystem& system_;
    std::size_t mostEntriesPerFolder_;
    std::size_t deletes_ = 0;
    const RunningProfiles* runningProfiles_;
    std::unique_ptr<GroupCommit> commits_;
    std::uint32_t lastError_ = 0;
    std::shared_ptr<const Listing> probed_;  // listed by a size probe, for the fetch that follows
    std::map<CacheEnumHandle, Enumeration> open_;
    CacheEnumHandle nextHandle_ = 1;
    // The entries of the last listing by URL, for deletes.
    std::shared_ptr<const Listing> known_;
    std::unordered_map<std::string, std::vector<const Entry*>> byUrl_;
    // The URLs of that listing deleted since: one listed twice (a script
    // cached for two sites, a cookie in two profiles) went at its first
    // delete, which reading every profile again would only confirm.
    std::unordered_set<std::string> deleted_;
    // What the current run of deletes left in place, and what it found out.
    std::vector<CacheEntryLeft> left_;
    bool grouping_ = false;
    std::map<std::size_t, bool> running_;
    std::set<std::filesystem::path> indexesGone_;
    FolderRemovals removals_;
};

}  // namespace tervalon::profiles
