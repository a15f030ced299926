// The URL history classes over the in-memory store.

#include <gtest/gtest.h>

#include "privacy/curl_history.h"
#include "support/fake_privacy.h"

namespace tervalon {
namespace {

using fake::FakeHistoryStore;

// Runs the history collection over an in-memory store that can be told to fail and that counts the
// texts it hands out. The collection is a snapshot: construction and Refresh read the store, while
// AddURL changes the store alone. Days builds the test dates, turning days into 100-nanosecond
// units and splitting the 64-bit count into two halves.
FileTime Days(std::uint64_t days) {
    const std::uint64_t t = days * 86400ull * 10000000ull;
    return {static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)};
}

struct HistoryTest : ::testing::Test {
    FakeHistoryStore store;
    void SetUp() override {
        // The three dates are last visited, last updated and expires, each a day apart so that a
        // mix-up would show. The second record has no title, and the third has no dates.
        store.records = {{u"http://a.example/", u"A", Days(10), Days(11), Days(12), 1},
                         {u"http://b.example/", std::nullopt, Days(20), {}, {}, 2},
                         {u"https://a.example/x", u"AX", {}, {}, {}, 3}};
    }
};

TEST_F(HistoryTest, ReadsEveryRecordIndexedFromOne) {
    CURLHistory h(store);
    ASSERT_EQ(h.Count(), 3);
    EXPECT_EQ(h.Item(1)->URL(), u"http://a.example/");
    EXPECT_EQ(h.Item(1)->Title(), u"A");
    EXPECT_EQ(h.Item(2)->Title(), u"") << "a record without a title";
    EXPECT_EQ(h.Item(3)->Flags(), 3u);
    // The fake's local time is one hour ahead, hence the added 1/24 of a day.
    EXPECT_DOUBLE_EQ(h.Item(1)->LastVisited(), 10 + 1 / 24.0) << "local time";
    // A second read must give the same date; the hour may not be added again to the stored time.
    EXPECT_DOUBLE_EQ(h.Item(1)->LastVisited(), h.Item(1)->LastVisited());
    EXPECT_DOUBLE_EQ(h.Item(1)->LastUpdated(), 11 + 1 / 24.0);
    EXPECT_DOUBLE_EQ(h.Item(1)->Expires(), 12 + 1 / 24.0);
    int n = 0;
    for (const auto& item : h.NewEnum()) n += item ? 1 : 0;
    EXPECT_EQ(n, 3);
    // Positions run from 1 to Count, so 0 and 4 lie just outside.
    for (std::int32_t bad : {0, 4, -1}) {
        EXPECT_THROW((void)h.Item(bad), HistoryError) << bad;
    }
}

TEST_F(HistoryTest, AFailedDateConversionGivesZero) {
    store.failCalendar = true;
    CURLHistory h(store);
    EXPECT_EQ(h.Item(1)->LastVisited(), 0.0);
}

TEST_F(HistoryTest, RefreshFiltersByPrefixAndAddUrlShowsOnlyAfterRefresh) {
    CURLHistory h(store);
    h.AddURL(u"http://c.example/", u"C", 0);
    EXPECT_EQ(h.Count(), 3);
    h.Refresh();
    EXPECT_EQ(h.Count(), 4);
    h.Refresh(Text(u"http://a"));
    ASSERT_EQ(h.Count(), 1);
    EXPECT_EQ(h.Item(1)->URL(), u"http://a.example/");
}

TEST_F(HistoryTest, RemoveDeletesFromTheStoreAndMovesLaterItemsUp) {
    CURLHistory h(store);
    h.Remove(1);
    EXPECT_EQ(h.Count(), 2);
    EXPECT_EQ(h.Item(1)->URL(), u"http://b.example/");
    EXPECT_EQ(store.records.size(), 2u);
    // Two items are left, so position 3 is refused before anything is changed.
    EXPECT_THROW(h.Remove(3), HistoryError);
    EXPECT_EQ(h.Count(), 2);
}

TEST_F(HistoryTest, ClearEmptiesTheStoreAndRereads) {
    CURLHistory h(store);
    h.Clear();
    EXPECT_EQ(h.Count(), 0);
    EXPECT_TRUE(store.records.empty());
}

TEST_F(HistoryTest, StoreFailuresAreRaisedWithTheirCode) {
    struct Case {
        const char* call;
        bool onCreate;
    };
    // With onCreate set, the constructor itself has to raise, because it creates, filters and
    // enumerates. For the others the constructor must succeed, and the call made after it raises.
    for (Case c : {Case{"create", true}, Case{"enumUrls", true}, Case{"setFilter", true}, Case{"addUrl", false},
                   Case{"deleteUrl", false}, Case{"clearHistory", false}}) {
        // A fresh store for each case, so that one failure cannot affect the next.
        FakeHistoryStore s;
        s.records = store.records;
        s.failing[c.call] = kESharingViolation;
        try {
            CURLHistory h(s);
            ASSERT_FALSE(c.onCreate) << c.call;
            if (std::string(c.call) == "addUrl") h.AddURL(u"x", u"y", 0);
            if (std::string(c.call) == "deleteUrl") h.DeleteURL(u"http://a.example/", 0);
            if (std::string(c.call) == "clearHistory") h.Clear();
            ADD_FAILURE() << c.call << " did not raise";
        } catch (const HistoryError& e) {
            EXPECT_EQ(e.code(), kESharingViolation) << c.call;
        }
    }
}

TEST_F(HistoryTest, AFailedRefreshKeepsTheOldCollectionOrWhatWasReadBeforeTheFailure) {
    CURLHistory h(store);
    // When the enumeration cannot even start, the three items already held stay.
    store.failing["enumUrls"] = kEFail;
    EXPECT_THROW(h.Refresh(), HistoryError);
    EXPECT_EQ(h.Count(), 3);
    // Cleared first, or enumUrls would fail again before any record was read. The third read then
    // fails, and the two records before it form the new collection.
    store.failing.clear();
    store.failNextAt = 3;
    EXPECT_THROW(h.Refresh(), HistoryError);
    EXPECT_EQ(h.Count(), 2);
}

TEST_F(HistoryTest, EveryTextIsFreedExactlyOnce) {
    std::shared_ptr<URLHistoryItem> kept;
    {
        CURLHistory h(store);
        // The shared pointer outlives the collection, so Refresh, Clear and the destructor may
        // release their own share but not this item's texts.
        kept = h.Item(1);
        h.Refresh();
        h.Remove(2);
        h.Clear();
    }
    EXPECT_LT(store.freedTexts, store.allocatedTexts) << "the item still held keeps its texts";
    kept.reset();
    EXPECT_EQ(store.freedTexts, store.allocatedTexts);
    // Equal counts alone could hide one text freed twice and another leaked; an empty live set
    // rules that out.
    EXPECT_TRUE(store.live.empty());
}

}  // namespace
}  // namespace tervalon
