/*
 * Builds the profile data that the benchmarks measure and tells whether a delete left any of it.
 * The rows, cookies and addresses are computed from a counter, so each run gets the same data.
 * Both browsers share these builders; their histories differ only in the first visit value. Cache
 * entries are numbered from 0x1000, and ChromiumCacheLeft relies on that start, so change it
 * together with the fill.
 */
#include "profile_cases.h"

namespace tervalon::profiles::bench {

namespace fs = std::filesystem;

namespace {

std::string AssetUrl(std::uint64_t i) {
    return "https://cdn.example.org/asset/" + std::to_string(i) + ".js";
}

}  // namespace

// Row 977 is back on site-0 but has page/977, so no address repeats; visit values rise by one per
// row.
std::vector<testing::UrlRow> HundredThousandRows(std::int64_t firstVisit) {
    std::vector<testing::UrlRow> rows;
    rows.reserve(100000);
    for (int i = 0; i < 100000; ++i)
        rows.push_back({"https://site-" + std::to_string(i % 977) + ".example.org/page/" + std::to_string(i),
                        "Page number " + std::to_string(i), i % 7 == 0 ? 1 : 0, firstVisit + i, 1});
    return rows;
}

// Cookie 300 is on site-0 again, as c300, so names stay unique while hosts repeat.
std::vector<testing::CookieRow> FiveThousandCookies() {
    std::vector<testing::CookieRow> cookies;
    for (int i = 0; i < 5000; ++i)
        cookies.push_back({"site-" + std::to_string(i % 300) + ".example", "c" + std::to_string(i), "/"});
    return cookies;
}

void FillChromiumHistory(const testing::TempHome& home) {
    testing::WriteHistory(home.profile(), HundredThousandRows(13350000000000000LL));
}

void FillFirefoxHistory(const testing::TempHome& home) {
    testing::WriteFirefoxPlaces(testing::FirefoxProfile(home), HundredThousandRows(1700000000000000LL));
}

void FillChromiumCache(const testing::TempHome& home) {
    const fs::path profile = home.profile();
    for (std::uint64_t i = 0; i < 10000; ++i)
        testing::WriteCacheEntry(profile / "Cache" / "Cache_Data", 0x1000 + i, testing::HttpKey(AssetUrl(i)));
    testing::WriteCookies(profile, FiveThousandCookies());
}

// Of the cache entries it looks only for the first, 0x1000, written as sixteen hex digits and _0.
bool ChromiumCacheLeft(const testing::TempHome& home) {
    const fs::path profile = home.profile();
    return testing::Count(profile / "Cookies", "cookies") != 0 ||
           fs::exists(profile / "Cache" / "Cache_Data" / "0000000000001000_0");
}

void FillFirefoxCache(const testing::TempHome& home) {
    const fs::path profile = testing::FirefoxProfile(home);
    for (std::uint64_t i = 0; i < 10000; ++i)
        testing::WriteFirefoxCacheEntry(profile / "cache2" / "entries", 0x1000 + i, ":" + AssetUrl(i));
    testing::WriteFirefoxCookies(profile, FiveThousandCookies());
}

// Here any file left among the entries counts. The folder itself must still exist, as this
// is_empty throws otherwise.
bool FirefoxCacheLeft(const testing::TempHome& home) {
    const fs::path profile = home.firefoxDir() / home.firefoxPath("default-esr");
    return testing::Count(profile / "cookies.sqlite", "moz_cookies") != 0 ||
           !fs::is_empty(profile / "cache2" / "entries");
}

}  // namespace tervalon::profiles::bench
