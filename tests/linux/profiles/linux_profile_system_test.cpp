// The Linux facts of the profile cleaner: the disk cache a browser keeps
// under the cache home, and the history's dates in the local time zone.

#include "platform/linux/profiles/linux_profile_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "platform/profiles/heap_memory.h"
#include "platform/profiles/profile_history_store.h"
#include "platform/profiles/profile_url_cache.h"
#include "privacy/frm_privacy.h"
#include "privacy_dialog.h"
#include "support/fake_privacy.h"
#include "test_profiles.h"

namespace tervalon::profiles {
namespace {

using testing::HttpKey;
using testing::TempHome;
using testing::WriteCacheEntry;

// 2024-03-10 12:30:00 UTC in microseconds since 1601.
constexpr std::int64_t kNoonish = (1710073800LL + 11644473600LL) * 1000000LL;

TEST(LinuxCache, TheCacheUnderTheCacheHomeIsListedAfterTheProfilesOwn) {
    TempHome home;
    const auto cacheData = home.profile() / "Cache" / "Cache_Data";
    WriteCacheEntry(cacheData, 0xb, HttpKey("http://b.example/s.css"));
    WriteCacheEntry(cacheData, 0xa, HttpKey("http://a.example/"));
    WriteCacheEntry(cacheData, 0xe, "1/0/http://old.example/page");
    // The browser keeps the cache under the cache home as well.
    WriteCacheEntry(home.root() / ".cache/chromium/Default/Cache/Cache_Data", 0xc, HttpKey("http://c.example/x"));
    ProfileUrlCache cache(home.system());
    EXPECT_EQ(testing::DialogList(cache), (std::vector<std::string>{"http://a.example/", "http://b.example/s.css",
                                                                    "http://old.example/page", "http://c.example/x"}));
}

TEST(LinuxCache, AFifoNamedLikeAnEntryIsPassedOverWithoutWaiting) {
    TempHome home;
    const auto cacheData = home.profile() / "Cache" / "Cache_Data";
    WriteCacheEntry(cacheData, 0xa, HttpKey("http://a.example/"));
    // Opening it for reading would wait for a writer that never comes.
    ASSERT_EQ(mkfifo((cacheData / "000000000000000b_0").c_str(), 0600), 0);
    std::uint32_t size = 0;
    ProfileUrlCache cache(home.system());
    EXPECT_EQ(cache.findFirst(nullptr, size), 0u);
    EXPECT_EQ(cache.lastError(), kErrorInsufficientBuffer);
    EXPECT_EQ(size, kCacheEntryHeaderSize + std::string("http://a.example/").size() + 1) << "only the real entry";
}

TEST(HistoryDates, ConvertInTheLocalZone) {
    linux_layer::LinuxProfileSystem system(linux_layer::BrowserHomes{});
    ProfileHistoryStore store(system);
    struct Case {
        const char* zone;
        std::int64_t browserTime;
        double expected;
    };
    const Case cases[] = {
        {"UTC0", kNoonish, 45361.0 + 12.5 / 24},
        {"XST-2", kNoonish, 45361.0 + 14.5 / 24},                                   // two hours east
        {"XST+13", kNoonish, 45360.0 + 23.5 / 24},                                  // the day before
        {"UTC0", (11644473600LL - 2209161600LL) * 1000000, 0},                      // 30 December 1899
        {"UTC0", (11644473600LL - 2209161600LL - 86400 + 21600) * 1000000, -1.25},  // 29 December 1899, 06:00
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        FileTime local;
        SystemTime fields;
        double date = 99;
        ASSERT_TRUE(store.fileTimeToLocalFileTime(FileTimeFromBrowserTime(c.browserTime), local));
        ASSERT_TRUE(store.fileTimeToSystemTime(local, fields));
        ASSERT_TRUE(store.systemTimeToVariantTime(fields, date));
        EXPECT_NEAR(date, c.expected, 1e-9) << c.zone << " " << c.browserTime;
    }
    setenv("TZ", "UTC0", 1);
    tzset();
    SystemTime invalid{2024, 2, 0, 30, 0, 0, 0, 0};
    double date = 0;
    EXPECT_FALSE(store.systemTimeToVariantTime(invalid, date));
    SystemTime fields;
    EXPECT_FALSE(store.fileTimeToSystemTime({0, 0x80000000u}, fields));
}

}  // namespace
}  // namespace tervalon::profiles
