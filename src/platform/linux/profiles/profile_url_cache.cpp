#include "platform/linux/profiles/profile_url_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/linux/profiles/sqlite_db.h"

namespace tervalon::linux_layer {

namespace fs = std::filesystem;

void* HeapMemory::localAlloc(std::uint32_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void HeapMemory::localFree(void* block) {
    std::free(block);
}

namespace {

// A disk cache entry, as Chromium's "simple" cache backend writes it (seen on
// Chromium 156): the entry is "<16 hex digits>_0" in Cache/Cache_Data, with
// streams in "_1" and sparse data in "_s" files beside it when the entry has
// them. The "_0" file starts with a 24-byte header, all little-endian:
//   0  uint64  magic 0xfcfb6d1ba7725c30
//   8  uint32  format version (5)
//  12  uint32  key length in bytes
//  16  uint32  hash of the key
//  20  uint32  padding
// and the key follows at byte 24, without a NUL. The key of an HTTP entry is
// "1/0/_dk_<site> <site> <url>": the URL is the text after the last blank.
constexpr std::uint64_t kEntryMagic = 0xfcfb6d1ba7725c30ull;
constexpr std::size_t kEntryHeaderSize = 24;
constexpr std::uint32_t kLongestKey = 64 * 1024;

bool IsEntryFileName(const char* name) {
    if (std::strlen(name) != 18 || name[16] != '_' || name[17] != '0') return false;
    for (int i = 0; i < 16; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::uint32_t LittleEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

struct EntryFile {
    std::string name;  // "<hash>_0"
    bool stream = false, sparse = false;
};

// The entry files of one cache folder, by name, so listings come out the same
// each time, with the stream files each has beside it.
std::vector<EntryFile> EntryFiles(const fs::path& dir) {
    std::vector<EntryFile> entries;
    std::vector<std::string> others;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return entries;
    while (const dirent* e = readdir(d)) {
        if (IsEntryFileName(e->d_name)) {
            entries.push_back({e->d_name});
        } else if (std::strlen(e->d_name) == 18 && e->d_name[16] == '_') {
            others.emplace_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(entries.begin(), entries.end(), [](const EntryFile& a, const EntryFile& b) { return a.name < b.name; });
    for (const std::string& other : others) {
        EntryFile probe{other.substr(0, 17) + "0"};
        const auto it = std::lower_bound(entries.begin(), entries.end(), probe,
                                         [](const EntryFile& a, const EntryFile& b) { return a.name < b.name; });
        if (it == entries.end() || it->name != probe.name) continue;
        if (other[17] == '1') it->stream = true;
        if (other[17] == 's') it->sparse = true;
    }
    return entries;
}

std::vector<fs::path> CacheDirsOf(const BrowserProfile& p) {
    std::vector<fs::path> dirs{p.dir / "Cache" / "Cache_Data"};
    if (!p.cacheDir.empty()) dirs.push_back(p.cacheDir / "Cache" / "Cache_Data");
    return dirs;
}

bool RemoveFile(const fs::path& file) {
    return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

std::string ReadCacheEntryKey(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    std::string key;
    unsigned char header[kEntryHeaderSize];
    if (::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
        std::uint64_t magic = 0;
        for (int i = 7; i >= 0; --i) magic = magic << 8 | header[i];
        const std::uint32_t length = LittleEndian32(header + 12);
        if (magic == kEntryMagic && length > 0 && length <= kLongestKey) {
            key.resize(length);
            if (::pread(fd, key.data(), length, kEntryHeaderSize) != static_cast<ssize_t>(length)) key.clear();
        }
    }
    ::close(fd);
    return key;
}

std::string UrlOfCacheKey(const std::string& key) {
    const auto blank = key.rfind(' ');
    if (blank != std::string::npos) return key.substr(blank + 1);
    // Older keys carry only "<n>/<n>/" in front of the URL.
    std::size_t i = 0;
    for (int part = 0; part < 2; ++part) {
        const std::size_t start = i;
        while (i < key.size() && key[i] >= '0' && key[i] <= '9') ++i;
        if (i == start || i >= key.size() || key[i] != '/') return key;
        ++i;
    }
    return key.substr(i);
}

// Each cookie delete is a transaction of its own, but a durable commit costs
// tens of milliseconds on a disk, and thousands of cookies would take minutes.
// So inside a group of deletes (beginDeletes .. endDeletes) they join one open
// transaction per cookie file, each inside a savepoint of its own (every
// delete is still all or nothing), and the group ends with one commit per
// file. Outside a group each delete commits at once.
class ProfileUrlCache::GroupCommit {
public:
    GroupCommit() = default;
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;
    ~GroupCommit() { flush(); }

    void begin() { grouping_ = true; }
    void end() {
        grouping_ = false;
        flush();
    }

    // Runs change inside the open transaction on file. An SQLite code.
    int run(const fs::path& file, const std::function<int(sql::Db&)>& change) {
        auto it = open_.find(file);
        if (it == open_.end()) {
            sql::Db db;
            int rc = db.open(file, true);
            // IMMEDIATE: readers still see the file until the commit.
            if (rc == SQLITE_OK) rc = db.exec("BEGIN IMMEDIATE");
            if (rc != SQLITE_OK) return rc;
            it = open_.emplace(file, std::move(db)).first;
        }
        sql::Db& db = it->second;
        int rc = db.exec("SAVEPOINT one_delete");
        if (rc == SQLITE_OK) {
            rc = change(db);
            if (rc != SQLITE_OK) db.exec("ROLLBACK TO one_delete");
            db.exec("RELEASE one_delete");
        }
        if (!grouping_) flush();
        return rc;
    }

    void flush() {
        // A commit refused now (a disk failure) leaves the file as it was.
        for (auto& [file, db] : open_) {
            if (db.exec("COMMIT") != SQLITE_OK) db.exec("ROLLBACK");
        }
        open_.clear();
    }

private:
    bool grouping_ = false;
    std::map<fs::path, sql::Db> open_;
};

ProfileUrlCache::ProfileUrlCache() : ProfileUrlCache(BrowserHomesFromEnvironment()) {}

ProfileUrlCache::ProfileUrlCache(BrowserHomes homes)
    : homes_(std::move(homes)), commits_(std::make_unique<GroupCommit>()) {}

ProfileUrlCache::~ProfileUrlCache() = default;

std::shared_ptr<const ProfileUrlCache::Listing> ProfileUrlCache::list() {
    // Deletes of a group still open would show as present.
    commits_->flush();
    auto listing = std::make_shared<Listing>();
    listing->profiles = FindBrowserProfiles(homes_);
    for (std::size_t i = 0; i < listing->profiles.size(); ++i) {
        const BrowserProfile& profile = listing->profiles[i];
        for (const fs::path& dir : CacheDirsOf(profile)) {
            for (const EntryFile& found : EntryFiles(dir)) {
                fs::path file = dir / found.name;
                const std::string key = ReadCacheEntryKey(file);
                if (key.empty()) continue;
                Entry e;
                e.url = UrlOfCacheKey(key);
                e.type = kNormalCacheEntry;
                e.profile = i;
                e.file = std::move(file);
                e.hasStream = found.stream;
                e.hasSparse = found.sparse;
                listing->entries.push_back(std::move(e));
            }
        }
        const fs::path cookies = profile.dir / "Cookies";
        if (::access(cookies.c_str(), F_OK) != 0) continue;
        sql::Db db;
        if (db.open(cookies, false) != SQLITE_OK) continue;
        sql::Stmt s(db, "SELECT host_key, name, path FROM cookies");
        // A locked or damaged cookie store gives what could be read.
        while (s.step() == SQLITE_ROW) {
            Entry e;
            e.host = s.text(0);
            e.name = s.text(1);
            e.path = s.text(2);
            e.url = "Cookie:" + e.name + "@" + e.host + e.path;
            e.type = kNormalCacheEntry | kCookieCacheEntry;
            e.profile = i;
            listing->entries.push_back(std::move(e));
        }
    }
    remember(listing);
    return listing;
}

void ProfileUrlCache::remember(const std::shared_ptr<const Listing>& listing) {
    known_ = listing;
    byUrl_.clear();
    byUrl_.reserve(listing->entries.size());
    for (const Entry& e : listing->entries) byUrl_[e.url].push_back(&e);
}

bool ProfileUrlCache::fill(const Entry& e, void* block, std::uint32_t& size) {
    const std::uint32_t needed = kCacheEntryHeaderSize + static_cast<std::uint32_t>(e.url.size()) + 1;
    std::uint32_t stated = 0;
    std::memcpy(&stated, block, sizeof stated);
    if (size < needed || stated != size) {
        size = needed;
        lastError_ = kErrorInsufficientBuffer;
        return false;
    }
    CacheEntryHeader header{};
    header.structSize = size;
    header.urlOffset = kCacheEntryHeaderSize;
    header.entryType = e.type;
    std::memcpy(block, &header, sizeof header);
    std::memcpy(static_cast<char*>(block) + kCacheEntryHeaderSize, e.url.c_str(), e.url.size() + 1);
    lastError_ = 0;
    return true;
}

CacheEnumHandle ProfileUrlCache::findFirst(void* block, std::uint32_t& size) {
    if (block == nullptr) {
        probed_ = list();
        if (probed_->entries.empty()) {
            probed_.reset();
            lastError_ = kErrorNoMoreItemsCache;
            return 0;
        }
        size = kCacheEntryHeaderSize + static_cast<std::uint32_t>(probed_->entries.front().url.size()) + 1;
        lastError_ = kErrorInsufficientBuffer;
        return 0;
    }
    // The fetch shows the listing its probe sized; without a probe, a new one.
    std::shared_ptr<const Listing> listing = probed_ ? probed_ : list();
    if (listing->entries.empty()) {
        lastError_ = kErrorNoMoreItemsCache;
        return 0;
    }
    if (!fill(listing->entries.front(), block, size)) return 0;
    probed_.reset();
    const CacheEnumHandle handle = nextHandle_++;
    if (nextHandle_ == 0) nextHandle_ = 1;
    open_[handle] = {std::move(listing), 0};
    return handle;
}

bool ProfileUrlCache::findNext(CacheEnumHandle handle, void* block, std::uint32_t& size) {
    const auto it = open_.find(handle);
    if (it == open_.end()) {
        lastError_ = kErrorNoMoreItemsCache;
        return false;
    }
    Enumeration& en = it->second;
    if (en.position + 1 >= en.listing->entries.size()) {
        lastError_ = kErrorNoMoreItemsCache;
        return false;
    }
    const Entry& e = en.listing->entries[en.position + 1];
    if (block == nullptr) {
        size = kCacheEntryHeaderSize + static_cast<std::uint32_t>(e.url.size()) + 1;
        lastError_ = kErrorInsufficientBuffer;
        return false;
    }
    if (!fill(e, block, size)) return false;
    ++en.position;
    return true;
}

void ProfileUrlCache::findClose(CacheEnumHandle handle) {
    open_.erase(handle);
}

bool ProfileUrlCache::deleteEntry(const std::string& url) {
    if (!known_ || byUrl_.find(url) == byUrl_.end()) list();
    const auto it = byUrl_.find(url);
    if (it == byUrl_.end()) {
        lastError_ = 2;  // no such entry
        return false;
    }
    const Listing& listing = *known_;
    bool removed = false;
    bool refused = false;
    std::map<std::size_t, std::vector<const Entry*>> cookiesByProfile;
    std::vector<const Entry*> kept;
    for (const Entry* e : it->second) {
        const BrowserProfile& profile = listing.profiles[e->profile];
        if (BrowserRunning(profile.userDataDir)) {
            // The browser would write its own picture back over ours.
            refused = true;
            kept.push_back(e);
            continue;
        }
        if ((e->type & kCookieCacheEntry) != 0) {
            cookiesByProfile[e->profile].push_back(e);
            continue;
        }
        // The streams go first, so an entry whose "_0" stays is still whole
        // enough to be listed and tried again.
        const std::string base = e->file.string();
        const std::string stem = base.substr(0, base.size() - 1);
        const bool streams = (!e->hasStream || RemoveFile(stem + "1")) && (!e->hasSparse || RemoveFile(stem + "s"));
        if (streams && RemoveFile(e->file)) {
            removed = true;
        } else {
            kept.push_back(e);
        }
    }
    for (const auto& [profile, rows] : cookiesByProfile) {
        if (deleteCookies(listing.profiles[profile], rows)) {
            removed = true;
        } else {
            kept.insert(kept.end(), rows.begin(), rows.end());
        }
    }
    if (kept.empty()) {
        byUrl_.erase(it);
    } else {
        it->second = std::move(kept);
    }
    lastError_ = removed ? 0 : (refused ? 32u /* sharing violation */ : 5u /* access denied */);
    return removed;
}

void ProfileUrlCache::beginDeletes() { commits_->begin(); }

void ProfileUrlCache::endDeletes() { commits_->end(); }

bool ProfileUrlCache::deleteCookies(const BrowserProfile& profile, const std::vector<const Entry*>& rows) {
    const int rc = commits_->run(profile.dir / "Cookies", [&](sql::Db& db) {
        sql::Stmt del(db, "DELETE FROM cookies WHERE host_key=?1 AND name=?2 AND path=?3");
        if (del.status() != SQLITE_OK) return del.status();
        for (const Entry* e : rows) {
            del.reset();
            del.bind(1, e->host).bind(2, e->name).bind(3, e->path);
            if (const int r = del.run(); r != SQLITE_DONE) return r;
        }
        return SQLITE_OK;
    });
    return rc == SQLITE_OK;
}

}  // namespace tervalon::linux_layer
