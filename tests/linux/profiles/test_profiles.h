#pragma once
// Small browser profiles built by the tests in a folder of their own: History,
// Cookies and disk cache files in the browsers' formats.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/browsers/browser_dirs.h"

namespace tervalon::linux_layer::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    BrowserHomes homes() const;
    // <config>/<browser>/<profile>, made with its parents.
    std::filesystem::path profile(const std::string& browser = "chromium", const std::string& name = "Default") const;

private:
    std::filesystem::path root_;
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
// A Firefox profile folder named in ~/.mozilla/firefox/profiles.ini.
std::filesystem::path FirefoxProfile(const TempHome& home, const std::string& name = "default-esr");

// Runs SQL on a database file; the first column of every row.
std::vector<std::string> Query(const std::filesystem::path& file, const std::string& sql);
std::int64_t Count(const std::filesystem::path& file, const std::string& table);
void Exec(const std::filesystem::path& file, const std::string& sql);

// A SingletonLock link in the user-data folder naming this host and pid.
void LockProfileFolder(const std::filesystem::path& userDataDir, long pid);

}  // namespace tervalon::linux_layer::testing
