#include "platform/profiles/profile_url_cache.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "platform/profiles/path_text.h"
#include "platform/profiles/sqlite_db.h"

namespace tervalon::profiles {

namespace fs = std::filesystem;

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

// Work that goes through many files tells the system so now and then.
constexpr std::size_t kFilesBetweenPauses = 1024;

bool IsEntryFileName(const std::string& name) {
    if (name.size() != 18 || name[16] != '_' || name[17] != '0') return false;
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

// Names read in a cache folder before it counts as too large to list,
// whatever they are: an entry has at most three files, and a folder full of
// other names is read no further than one full of entries.
std::size_t MostNamesRead(std::size_t mostEntries) {
    return 4 * mostEntries + 16;
}

// The entry files of one cache folder, by name, so listings come out the same
// each time, with the stream files each has beside it; none when it holds
// more than `most` (it is then too large to list, and is read no further).
std::optional<std::vector<EntryFile>> EntryFiles(ProfileSystem& system, const fs::path& dir, std::size_t most) {
    std::vector<EntryFile> entries;
    std::vector<std::string> others;
    std::size_t seen = 0;
    const std::size_t mostNames = MostNamesRead(most);
    system.visitFileNames(dir, [&](std::string&& name) {
        if (IsEntryFileName(name)) {
            entries.push_back({std::move(name)});
        } else if (name.size() == 18 && name[16] == '_') {
            others.push_back(std::move(name));
        }
        return entries.size() <= most && ++seen <= mostNames;
    });
    if (entries.size() > most || seen > mostNames) return std::nullopt;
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

// Firefox's cache2 entry files are named by the SHA-1 of their key, in 40
// upper-case hex digits; entries being removed wait in "doomed" under numbers.
bool IsFirefoxEntryName(const std::string& name, bool doomed) {
    const std::size_t n = name.size();
    if (doomed)
        return n > 0 && n <= 10 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    return n == 40 && std::all_of(name.begin(), name.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The same for Firefox's entry files.
std::optional<std::vector<std::string>> FirefoxEntryNames(ProfileSystem& system, const fs::path& dir, bool doomed,
                                                          std::size_t most) {
    std::vector<std::string> names;
    std::size_t seen = 0;
    const std::size_t mostNames = MostNamesRead(most);
    system.visitFileNames(dir, [&](std::string&& name) {
        if (IsFirefoxEntryName(name, doomed)) names.push_back(std::move(name));
        return names.size() <= most && ++seen <= mostNames;
    });
    if (names.size() > most || seen > mostNames) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

// Folders of a Chromium-family profile whose entries carry addresses.
std::vector<fs::path> ChromiumEntryDirs(const ProfilePlace& p) {
    std::vector<fs::path> dirs;
    for (const fs::path& base : {p.dir, p.cacheDir}) {
        if (base.empty()) continue;
        dirs.push_back(base / "Cache" / "Cache_Data");
        // The compiled scripts of visited pages, keyed by the script's address.
        dirs.push_back(base / "Code Cache" / "js");
        dirs.push_back(base / "Code Cache" / "wasm");
    }
    return dirs;
}

// Cache folders without addresses: the GPU and shader caches of a profile,
// and those of its browser's folder (listed with its first profile).
std::vector<fs::path> CacheFoldersOf(const ProfilePlace& p, bool firstOfBrowser) {
    std::vector<fs::path> dirs;
    if (p.family == BrowserFamily::Firefox) {
        // Pictures of visited pages for the new tab page.
        for (const fs::path& base : {p.dir, p.cacheDir}) {
            if (!base.empty()) dirs.push_back(base / "thumbnails");
        }
        return dirs;
    }
    for (const char* name : {"GPUCache", "DawnGraphiteCache", "DawnWebGPUCache"}) dirs.push_back(p.dir / name);
    if (firstOfBrowser) {
        for (const char* name : {"GrShaderCache", "ShaderCache", "GraphiteDawnCache", "GPUPersistentCache"})
            dirs.push_back(p.lockDir / name);
    }
    return dirs;
}

// A folder's address in the listing: "file://" and the folder, ending in "/".
std::string FolderUrl(const fs::path& folder) {
    const std::string generic = Utf8(folder);
    return "file://" + std::string(!generic.empty() && generic.front() != '/' ? "/" : "") + generic + "/";
}

std::uint32_t CacheErrorOfSqlite(int rc) {
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
            return 0;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kErrorSharingViolationCache;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return kErrorFileCorruptCache;
        default:
            return kErrorAccessDeniedCache;
    }
}

}  // namespace

std::string ReadCacheEntryKey(ProfileSystem& system, const fs::path& file) {
    const std::unique_ptr<ReadOnlyFile> in = system.openReadOnly(file);
    if (!in) return {};
    std::string key;
    unsigned char header[kEntryHeaderSize];
    if (in->readAt(0, header, sizeof header)) {
        std::uint64_t magic = 0;
        for (int i = 7; i >= 0; --i) magic = magic << 8 | header[i];
        const std::uint32_t length = LittleEndian32(header + 12);
        if (magic == kEntryMagic && length > 0 && length <= kLongestKey) {
            key.resize(length);
            if (!in->readAt(kEntryHeaderSize, key.data(), length)) key.clear();
        }
    }
    return key;
}

std::string UrlOfCacheKey(const std::string& key) {
    // A code cache key: "_key" with the script's address, a blank, a line
    // end and the address of the site that used it.
    if (key.rfind("_key", 0) == 0) return key.substr(4, key.find_first_of(" \n", 4) - 4);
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

std::string ReadFirefoxEntryKey(ProfileSystem& system, const fs::path& file) {
    // The entry's data comes first; its last four bytes (big-endian) give
    // where the metadata starts: a hash of the data (4 bytes and 2 per 256 KiB
    // chunk), then version, fetch count, last fetched, last modified,
    // frecency, expiry, key size (4 bytes each), flags from version 2 on, and
    // the key with a NUL.
    const std::unique_ptr<ReadOnlyFile> in = system.openReadOnly(file);
    if (!in) return {};
    std::string key;
    const std::uint64_t size = in->size();
    unsigned char word[4];
    auto big32 = [](const unsigned char* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    };
    if (size >= 4 && in->readAt(size - 4, word, 4)) {
        const std::uint64_t offset = big32(word);
        const std::uint64_t chunks = (offset + 262143) / 262144;
        const std::uint64_t header = offset + 4 + 2 * chunks;
        unsigned char fields[32];
        if (header + sizeof fields <= size && in->readAt(header, fields, sizeof fields)) {
            const std::uint32_t version = big32(fields);
            const std::uint32_t length = big32(fields + 24);
            const std::uint64_t at = header + 28 + (version >= 2 ? 4 : 0);
            if (version >= 1 && version <= 16 && length > 0 && length <= kLongestKey && at + length <= size) {
                key.resize(length);
                if (!in->readAt(at, key.data(), length)) key.clear();
            }
        }
    }
    return key;
}

std::string UrlOfFirefoxKey(const std::string& key) {
    // Tags (escaped, so without ':') end at the first ':'.
    const auto colon = key.find(':');
    return colon == std::string::npos ? key : key.substr(colon + 1);
}

// Each cookie delete is a transaction of its own, but a durable commit costs
// tens of milliseconds on a disk, and thousands of cookies would take minutes.
// So inside a group of deletes (beginDeletes .. endDeletes) they join one open
// transaction per cookie file, each inside a savepoint of its own (every
// delete is still all or nothing), and the group ends with one commit per
// file. Outside a group each delete commits at once. A commit that fails
// undoes the file's deletes, which are then named as left.
class ProfileUrlCache::GroupCommit {
public:
    struct Undone {
        std::vector<std::pair<std::string, Text>> deletes;  // url, place
        int code = SQLITE_OK;
    };

    GroupCommit() = default;
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;
    ~GroupCommit() { (void)flush(); }

    void begin() { grouping_ = true; }
    std::vector<Undone> end() {
        grouping_ = false;
        return flush();
    }

    // Runs change inside the open transaction on file. An SQLite code; outside
    // a group, also the commit's.
    int run(const fs::path& file, const std::vector<std::pair<std::string, Text>>& deletes,
            const std::function<int(sql::Db&)>& change) {
        auto it = open_.find(file);
        if (it == open_.end()) {
            // A file that refused once in a group is not waited for again
            // for each of its cookies.
            if (const auto refused = refused_.find(file); refused != refused_.end()) return refused->second;
            Open o;
            int rc = o.db.open(file, true);
            // IMMEDIATE: readers still see the file until the commit.
            if (rc == SQLITE_OK) rc = o.db.exec("BEGIN IMMEDIATE");
            if (rc != SQLITE_OK) {
                if (grouping_) refused_.emplace(file, rc);
                return rc;
            }
            it = open_.emplace(file, std::move(o)).first;
        }
        Open& o = it->second;
        int rc = o.db.exec("SAVEPOINT one_delete");
        if (rc == SQLITE_OK) {
            rc = change(o.db);
            if (rc != SQLITE_OK) o.db.exec("ROLLBACK TO one_delete");
            o.db.exec("RELEASE one_delete");
        }
        if (rc == SQLITE_OK) o.deletes.insert(o.deletes.end(), deletes.begin(), deletes.end());
        if (!grouping_) {
            const std::vector<Undone> undone = flush();
            if (!undone.empty()) return undone.front().code;
        }
        return rc;
    }

    // Commits every open file; the deletes of those whose commit failed.
    std::vector<Undone> flush() {
        std::vector<Undone> undone;
        for (auto& [file, o] : open_) {
            const int rc = o.db.exec("COMMIT");
            if (rc == SQLITE_OK) {
                o.db.forgetOldPages();
                continue;
            }
            o.db.exec("ROLLBACK");
            undone.push_back({std::move(o.deletes), rc});
        }
        open_.clear();
        refused_.clear();
        return undone;
    }

private:
    struct Open {
        sql::Db db;
        std::vector<std::pair<std::string, Text>> deletes;
    };
    bool grouping_ = false;
    std::map<fs::path, Open> open_;
    std::map<fs::path, int> refused_;
};

ProfileUrlCache::ProfileUrlCache(ProfileSystem& system, const RunningProfiles* running,
                                 std::size_t mostEntriesPerFolder, std::size_t mostRemovedPerTurn)
    : system_(system),
      mostEntriesPerFolder_(mostEntriesPerFolder),
      runningProfiles_(running),
      commits_(std::make_unique<GroupCommit>()),
      removals_(system, mostRemovedPerTurn) {}

ProfileUrlCache::~ProfileUrlCache() = default;

std::shared_ptr<const ProfileUrlCache::Listing> ProfileUrlCache::list() {
    // Deletes of a group still open would show as present.
    for (const GroupCommit::Undone& u : commits_->flush()) {
        for (const auto& [url, place] : u.deletes) left_.push_back({url, place, CacheErrorOfSqlite(u.code)});
    }
    auto listing = std::make_shared<Listing>();
    listing->places = system_.findPlaces();
    std::vector<fs::path> browsersSeen;
    auto add = [&](Entry e) { listing->entries.push_back(std::move(e)); };
    for (std::size_t i = 0; i < listing->places.size(); ++i) {
        const ProfilePlace& place = listing->places[i];
        // A running browser asked to delete its own cache and cookies does.
        if (runningProfiles_ && runningProfiles_->deletesItself(place)) continue;
        if (place.refused != 0) {
            // Nothing of it is read; it stands for its cache and its cookies,
            // so that deleting them tells why they stay.
            add({FolderUrl(place.dir), Kind::Refused, kNormalCacheEntry, i, place.dir});
            add({"Cookie:*@" + Utf8(place.dir), Kind::Refused, kNormalCacheEntry | kCookieCacheEntry, i, place.dir});
            continue;
        }
        const bool firefox = place.family == BrowserFamily::Firefox;
        auto addLarge = [&](const fs::path& dir) {
            add({FolderUrl(dir), Kind::LargeFolder, kNormalCacheEntry, i, dir});
        };
        // What was moved aside from a cache folder and is still there: taken
        // on from the loop, or listed when this run could not empty it.
        auto resume = [&](const fs::path& dir) {
            for (const fs::path& aside : removals_.resume(dir))
                add({FolderUrl(aside), Kind::SetAside, kNormalCacheEntry, i, aside});
        };
        std::size_t read = 0;
        auto pause = [&] {
            if (++read % kFilesBetweenPauses == 0) system_.stillWorking();
        };
        if (!firefox) {
            for (const fs::path& dir : ChromiumEntryDirs(place)) {
                resume(dir);
                const auto files = EntryFiles(system_, dir, mostEntriesPerFolder_);
                if (!files) {
                    addLarge(dir);
                    continue;
                }
                for (const EntryFile& found : *files) {
                    pause();
                    fs::path file = dir / found.name;
                    const std::string key = ReadCacheEntryKey(system_, file);
                    if (key.empty()) continue;
                    Entry e{UrlOfCacheKey(key), Kind::ChromiumEntry, kNormalCacheEntry, i, std::move(file)};
                    e.hasStream = found.stream;
                    e.hasSparse = found.sparse;
                    add(std::move(e));
                }
            }
        } else {
            for (const fs::path& base : {place.dir, place.cacheDir}) {
                if (base.empty()) continue;
                for (const bool doomed : {false, true}) {
                    const fs::path dir = base / "cache2" / (doomed ? "doomed" : "entries");
                    resume(dir);
                    const auto names = FirefoxEntryNames(system_, dir, doomed, mostEntriesPerFolder_);
                    if (!names) {
                        addLarge(dir);
                        continue;
                    }
                    for (const std::string& name : *names) {
                        pause();
                        fs::path file = dir / name;
                        const std::string key = ReadFirefoxEntryKey(system_, file);
                        if (!key.empty())
                            add({UrlOfFirefoxKey(key), Kind::FirefoxEntry, kNormalCacheEntry, i, std::move(file)});
                    }
                }
            }
        }
        const bool firstOfBrowser =
            std::find(browsersSeen.begin(), browsersSeen.end(), place.lockDir) == browsersSeen.end();
        browsersSeen.push_back(place.lockDir);
        for (const fs::path& folder : CacheFoldersOf(place, firstOfBrowser)) {
            resume(folder);
            // Files in folders below count as much as those at the top.
            const std::size_t files = system_.countFiles(folder, mostEntriesPerFolder_);
            if (files > mostEntriesPerFolder_) {
                addLarge(folder);
            } else if (files > 0) {
                add({FolderUrl(folder), Kind::Folder, kNormalCacheEntry, i, folder});
            }
        }

        const fs::path cookies = place.dir / (firefox ? "cookies.sqlite" : "Cookies");
        if (!system_.exists(cookies)) continue;
        const Kind kind = firefox ? Kind::FirefoxCookie : Kind::ChromiumCookie;
        const std::size_t before = listing->entries.size();
        sql::Db db;
        int rc = db.open(cookies, false);
        if (rc == SQLITE_OK) rc = db.exec("SELECT count(*) FROM sqlite_master");
        // A store the browser has not filled in yet holds no cookies.
        if (rc == SQLITE_OK && !db.tableExists("main", firefox ? "moz_cookies" : "cookies")) continue;
        if (rc == SQLITE_OK) {
            sql::Stmt s(
                db, firefox ? "SELECT host, name, path FROM moz_cookies" : "SELECT host_key, name, path FROM cookies");
            while ((rc = s.step()) == SQLITE_ROW) {
                Entry e{{}, kind, kNormalCacheEntry | kCookieCacheEntry, i, cookies};
                e.host = s.text(0);
                e.name = s.text(1);
                e.path = s.text(2);
                e.url = "Cookie:" + e.name + "@" + e.host + e.path;
                add(std::move(e));
            }
        }
        if (rc != SQLITE_DONE) {
            // A store that is locked or damaged stands for all its cookies, so
            // that a delete of the cookies tries it again and tells why it stays.
            listing->entries.resize(before);
            add({"Cookie:*@" + Utf8(cookies), Kind::CookieStore, kNormalCacheEntry | kCookieCacheEntry, i, cookies});
        }
    }
    remember(listing);
    return listing;
}

void ProfileUrlCache::remember(const std::shared_ptr<const Listing>& listing) {
    known_ = listing;
    running_.clear();  // by the places of this listing
    byUrl_.clear();
    deleted_.clear();
    byUrl_.reserve(listing->entries.size());
    for (const Entry& e : listing->entries) byUrl_[e.url].push_back(&e);
}

bool ProfileUrlCache::fill(const Entry& e, void* block, std::uint32_t& size) {
    return FillCacheEntryBlock(block, size, e.type, e.url, lastError_);
}

CacheEnumHandle ProfileUrlCache::findFirst(void* block, std::uint32_t& size) {
    if (block == nullptr) {
        probed_ = list();
        if (probed_->entries.empty()) {
            probed_.reset();
            lastError_ = kErrorNoMoreItemsCache;
            return 0;
        }
        size = CacheEntryBlockSize(probed_->entries.front().url);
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
        lastError_ = kErrorInvalidHandleCache;
        return false;
    }
    Enumeration& en = it->second;
    if (en.position + 1 >= en.listing->entries.size()) {
        lastError_ = kErrorNoMoreItemsCache;
        return false;
    }
    const Entry& e = en.listing->entries[en.position + 1];
    if (block == nullptr) {
        size = CacheEntryBlockSize(e.url);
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

void ProfileUrlCache::leave(const std::string& url, const ProfilePlace& place, std::uint32_t error) {
    left_.push_back({url, place.name, error});
}

std::uint32_t ProfileUrlCache::removeFiles(const Entry& e) {
    switch (e.kind) {
        case Kind::ChromiumEntry: {
            // The streams go first, so an entry whose "_0" stays is still
            // whole enough to be listed and tried again.
            const std::string base = e.file.string();
            const std::string stem = base.substr(0, base.size() - 1);
            for (const auto& [present, suffix] : {std::pair{e.hasStream, "1"}, std::pair{e.hasSparse, "s"}}) {
                if (present) {
                    if (const std::uint32_t error = system_.removeFile(fs::path(stem + suffix)); error != 0)
                        return error;
                }
            }
            return system_.removeFile(e.file);
        }
        case Kind::FirefoxEntry: {
            if (const std::uint32_t error = system_.removeFile(e.file); error != 0) return error;
            // Firefox builds its index of the folder anew when it is missing.
            const fs::path index = e.file.parent_path().parent_path() / "index";
            if (indexesGone_.insert(index).second) (void)system_.removeFile(index);
            return 0;
        }
        case Kind::Folder:
            return system_.removeFilesUnder(e.file, true);
        case Kind::LargeFolder:
            // Moved aside, the cache is gone from the browser's place at once.
            // A folder that cannot move (the browser's parent folder is
            // read-only, another program holds it) is emptied now instead.
            if (const std::optional<std::uint32_t> error = removals_.setAside(e.file)) return *error;
            return system_.removeFilesUnder(e.file, true);
        case Kind::SetAside:
            return removals_.removeNow(e.file);
        default:
            return 0;
    }
}

bool ProfileUrlCache::deleteEntry(const std::string& url) {
    if (!known_ || (byUrl_.find(url) == byUrl_.end() && !deleted_.contains(url))) list();
    const auto it = byUrl_.find(url);
    if (it == byUrl_.end()) {
        lastError_ = kErrorFileNotFoundCache;
        return false;
    }
    const Listing& listing = *known_;
    if (++deletes_ % kFilesBetweenPauses == 0) system_.stillWorking();
    bool removed = false;
    std::uint32_t error = 0;
    // Cookies are deleted per database, all of one URL's rows in it at once.
    std::map<std::pair<fs::path, Kind>, std::vector<const Entry*>> cookies;
    std::vector<const Entry*> kept;
    for (const Entry* e : it->second) {
        const ProfilePlace& place = listing.places[e->place];
        std::uint32_t failed = 0;
        if (place.refused != 0) {
            failed = place.refused;
        } else if (runs(e->place)) {
            // The browser would write its own picture back over ours.
            failed = kErrorSharingViolationCache;
        } else if ((e->type & kCookieCacheEntry) != 0) {
            cookies[{e->file, e->kind}].push_back(e);
            continue;
        } else {
            failed = removeFiles(*e);
        }
        if (failed == 0) {
            removed = true;
            continue;
        }
        error = failed;
        kept.push_back(e);
        leave(url, place, failed);
    }
    for (const auto& [key, rows] : cookies) {
        const ProfilePlace& place = listing.places[rows.front()->place];
        const std::uint32_t failed = deleteCookies(place, key.first, key.second, rows);
        if (failed == 0) {
            removed = true;
        } else {
            error = failed;
            kept.insert(kept.end(), rows.begin(), rows.end());
            leave(url, place, failed);
        }
    }
    if (kept.empty()) {
        byUrl_.erase(it);
        deleted_.insert(url);
    } else {
        it->second = std::move(kept);
    }
    lastError_ = removed ? 0 : error;
    return removed;
}

bool ProfileUrlCache::runs(std::size_t place) {
    // Asked once per place in a run of deletes: thousands of entries share a few places.
    if (!grouping_) return system_.browserOn(known_->places[place]).runs;
    const auto [it, added] = running_.try_emplace(place, false);
    if (added) it->second = system_.browserOn(known_->places[place]).runs;
    return it->second;
}

void ProfileUrlCache::beginDeletes() {
    left_.clear();
    running_.clear();
    indexesGone_.clear();
    grouping_ = true;
    commits_->begin();
}

std::vector<CacheEntryLeft> ProfileUrlCache::endDeletes() {
    grouping_ = false;
    for (const GroupCommit::Undone& u : commits_->end()) {
        for (const auto& [url, place] : u.deletes) left_.push_back({url, place, CacheErrorOfSqlite(u.code)});
    }
    return std::exchange(left_, {});
}

std::uint32_t ProfileUrlCache::deleteCookies(const ProfilePlace& place, const fs::path& file, Kind kind,
                                             const std::vector<const Entry*>& rows) {
    const char* sql = kind == Kind::FirefoxCookie ? "DELETE FROM moz_cookies WHERE host=?1 AND name=?2 AND path=?3"
                      : kind == Kind::CookieStore ? nullptr
                                                  : "DELETE FROM cookies WHERE host_key=?1 AND name=?2 AND path=?3";
    const std::vector<std::pair<std::string, Text>> deletes{{rows.front()->url, place.name}};
    const int rc = commits_->run(file, deletes, [&](sql::Db& db) {
        if (sql == nullptr) {
            // The whole store, now that it can be read: whichever of the
            // browsers' tables it has.
            if (const int r = db.exec("SELECT count(*) FROM sqlite_master"); r != SQLITE_OK) return r;
            for (const auto& [table, all] :
                 {std::pair{"cookies", "DELETE FROM cookies"}, std::pair{"moz_cookies", "DELETE FROM moz_cookies"}}) {
                if (!db.tableExists("main", table)) continue;
                sql::Stmt s(db, all);
                if (const int r = s.run(); r != SQLITE_DONE) return r;
            }
            return SQLITE_OK;
        }
        sql::Stmt del(db, sql);
        if (del.status() != SQLITE_OK) return del.status();
        for (const Entry* e : rows) {
            del.reset();
            del.bind(1, e->host).bind(2, e->name).bind(3, e->path);
            if (const int r = del.run(); r != SQLITE_DONE) return r;
        }
        return SQLITE_OK;
    });
    return CacheErrorOfSqlite(rc);
}

}  // namespace tervalon::profiles
