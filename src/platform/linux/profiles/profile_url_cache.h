#pragma once
// The URL cache over the user's Chromium-family browser profiles: every disk
// cache entry and every cookie, entry by entry, and memory blocks from the heap.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/browsers/browser_dirs.h"
#include "platform/url_cache.h"

namespace tervalon::linux_layer {

class HeapMemory : public LocalMemory {
public:
    void* localAlloc(std::uint32_t size) override;
    void localFree(void* block) override;
};

// The key of a disk cache entry file ("<16 hex>_0"), read from the entry
// header; empty when the file is not such an entry.
std::string ReadCacheEntryKey(const std::filesystem::path& file);
// The URL an entry key stands for: the text after its last blank.
std::string UrlOfCacheKey(const std::string& key);

class ProfileUrlCache : public UrlCache {
public:
    // The profiles of the user running us.
    ProfileUrlCache();
    explicit ProfileUrlCache(BrowserHomes homes);
    ~ProfileUrlCache() override;

    CacheEnumHandle findFirst(void* block, std::uint32_t& size) override;
    bool findNext(CacheEnumHandle handle, void* block, std::uint32_t& size) override;
    void findClose(CacheEnumHandle handle) override;
    // Removes every entry listed under url: the cache files of a cached
    // entry, the rows of a cookie. False when nothing was removed, among
    // others when the profile's browser runs.
    bool deleteEntry(const std::string& url) override;
    std::uint32_t lastError() override { return lastError_; }
    void beginDeletes() override;
    void endDeletes() override;

    struct Entry {
        std::string url;
        std::uint32_t type = kNormalCacheEntry;
        std::size_t profile = 0;       // index into the listing's profiles
        std::filesystem::path file;    // a cached entry's "_0" file
        bool hasStream = false;        // its "_1" file, seen when listed
        bool hasSparse = false;        // its "_s" file
        std::string host, name, path;  // a cookie's row
    };

private:
    struct Listing {
        std::vector<BrowserProfile> profiles;
        std::vector<Entry> entries;
    };
    struct Enumeration {
        std::shared_ptr<const Listing> listing;
        std::size_t position = 0;
    };

    std::shared_ptr<const Listing> list();
    void remember(const std::shared_ptr<const Listing>& listing);
    bool fill(const Entry& e, void* block, std::uint32_t& size);
    bool deleteCookies(const BrowserProfile& profile, const std::vector<const Entry*>& rows);

    class GroupCommit;
    BrowserHomes homes_;
    std::unique_ptr<GroupCommit> commits_;
    std::uint32_t lastError_ = 0;
    std::shared_ptr<const Listing> probed_;  // listed by a size probe, for the fetch that follows
    std::map<CacheEnumHandle, Enumeration> open_;
    CacheEnumHandle nextHandle_ = 1;
    // The entries of the last listing by URL, for deletes.
    std::shared_ptr<const Listing> known_;
    std::unordered_map<std::string, std::vector<const Entry*>> byUrl_;
};

}  // namespace tervalon::linux_layer
