// The URL history store on the system's CUrlHistory object, its date
// conversions, and the program's history classes on it.

#include "platform/windows/stores/com_url_history_store.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "privacy/curl_history.h"

namespace tervalon {
namespace {

using windows_layer::ComUrlHistoryStore;

constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);

// Wine's CUrlHistory can be made, but its methods answer E_NOTIMPL.
struct HistoryTest : ::testing::Test {
    ComUrlHistoryStore store;
    std::unique_ptr<UrlHistoryStg> stg;
    HResult enumerated = kSOk;

    void SetUp() override {
        ASSERT_EQ(store.create(stg), kSOk) << "the class CUrlHistory is registered";
        ASSERT_TRUE(stg);
        std::unique_ptr<EnumStatUrl> e;
        enumerated = stg->enumUrls(e);
    }
    bool storeWorks() const { return enumerated != kENotImpl; }
};

TEST_F(HistoryTest, RecordsAddedAreEnumeratedAndDeleted) {
    const Text url = u"http://tervalon.example/history-test";
    const HResult added = stg->addUrl(url, u"Title", 0);
    if (added == kENotImpl) GTEST_SKIP() << "Wine's CUrlHistory does not implement IUrlHistoryStg::AddUrl (E_NOTIMPL)";
    if (!storeWorks()) GTEST_SKIP() << "Wine's CUrlHistory does not implement IUrlHistoryStg::EnumUrls (E_NOTIMPL)";
    ASSERT_EQ(added, kSOk);
    CURLHistory history(store);
    history.Refresh(url, 0);
    ASSERT_EQ(history.Count(), 1);
    EXPECT_EQ(history.Item(1)->URL(), url);
    EXPECT_EQ(history.Item(1)->Title(), u"Title");
    history.Remove(1);
    history.Refresh(url, 0);
    EXPECT_EQ(history.Count(), 0);
}

TEST_F(HistoryTest, ClearingEmptiesTheStore) {
    const HResult cleared = stg->clearHistory();
    if (cleared == kENotImpl) {
        GTEST_SKIP() << "Wine's CUrlHistory does not implement IUrlHistoryStg2::ClearHistory (E_NOTIMPL)";
    }
    ASSERT_EQ(cleared, kSOk);
    CURLHistory history(store);
    EXPECT_EQ(history.Count(), 0);
}

TEST_F(HistoryTest, AFailureOfTheStoreReachesTheCallerWithItsCode) {
    if (storeWorks()) GTEST_SKIP() << "this store enumerates; its failures need a store that fails";
    try {
        CURLHistory history(store);
        FAIL() << "a store that cannot enumerate cannot be read";
    } catch (const HistoryError& e) {
        EXPECT_EQ(e.code(), enumerated);
    }
    for (auto call : {+[](UrlHistoryStg& s) { return s.addUrl(u"http://a/", u"", 0); },
                      +[](UrlHistoryStg& s) { return s.deleteUrl(u"http://a/", 0); },
                      +[](UrlHistoryStg& s) { return s.clearHistory(); }}) {
        EXPECT_EQ(call(*stg), kENotImpl);
    }
}

TEST(HistoryDates, TheThreeStepsGiveAnAutomationDateInLocalTime) {
    ComUrlHistoryStore store;
    // 2000-01-01 12:00:00 UTC: 125912016000000000 intervals since 1601.
    const std::uint64_t ticks = 125912016000000000ull;
    const FileTime utc{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};

    SystemTime fields;
    ASSERT_TRUE(store.fileTimeToSystemTime(utc, fields));
    EXPECT_EQ(fields.year, 2000);
    EXPECT_EQ(fields.month, 1);
    EXPECT_EQ(fields.day, 1);
    EXPECT_EQ(fields.dayOfWeek, 6);  // a Saturday
    EXPECT_EQ(fields.hour, 12);
    double date = 0;
    ASSERT_TRUE(store.systemTimeToVariantTime(fields, date));
    EXPECT_DOUBLE_EQ(date, 36526.5);
    ASSERT_TRUE(store.systemTimeToVariantTime({1899, 12, 0, 30, 0, 0, 0, 0}, date));
    EXPECT_DOUBLE_EQ(date, 0.0);

    // Local time is the zone's bias away, whatever zone the machine is in.
    FileTime local;
    ASSERT_TRUE(store.fileTimeToLocalFileTime(utc, local));
    TIME_ZONE_INFORMATION zone;
    const DWORD kind = GetTimeZoneInformation(&zone);
    const LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
    const auto asTicks = [](const FileTime& t) { return (static_cast<std::int64_t>(t.high) << 32) | t.low; };
    EXPECT_EQ(asTicks(local) - asTicks(utc), -static_cast<std::int64_t>(bias) * 60 * 10'000'000);

    EXPECT_FALSE(store.fileTimeToSystemTime({0xFFFFFFFFu, 0xFFFFFFFFu}, fields)) << "beyond the calendar";
}

}  // namespace
}  // namespace tervalon
