// The history store over small profiles: reading records, the prefix filter,
// adding, deleting and clearing in transactions, locked, running and damaged
// databases.

#include "platform/profiles/profile_history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "platform/profiles/path_text.h"
#include "privacy/curl_history.h"
#include "test_profiles.h"

namespace tervalon::profiles {
namespace {

namespace fs = std::filesystem;
using testing::Count;
using testing::Exec;
using testing::Query;
using testing::TempHome;
using testing::UrlRow;
using testing::WriteHistory;

// 2024-03-10 12:30:00 UTC in microseconds since 1601.
constexpr std::int64_t kNoonish = (1710073800LL + 11644473600LL) * 1000000LL;

// Reads the list that h holds, not the database, so a test can tell a change in the file from a
// change in the list. Items are numbered from 1, hence the loop up to and including Count().
std::vector<std::string> Urls(const CURLHistory& h) {
    std::vector<std::string> urls;
    for (std::int32_t i = 1; i <= h.Count(); ++i) urls.push_back(toUtf8(h.Item(i)->URL()));
    return urls;
}

// Turns the HistoryError a call throws into its code, so that refusals can be compared like
// results; a call that returns normally gives kSOk. Another kind of exception is not caught here
// and fails the test.
HResult CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HistoryError& e) {
        return e.code();
    }
    return kSOk;
}

struct HistoryTest : ::testing::Test {
    TempHome home;
    // The members below are initialised in this order, and the profile, the file path and the
    // store are made from home, so home has to stay first.
    fs::path profile = home.profile();
    fs::path history = profile / "History";
    ProfileHistoryStore store{home.system()};
    // Whether SetUp could switch the time zone to UTC. The absolute date is checked only then; the
    // checks between dates hold in any zone.
    bool utc = false;

    void SetUp() override {
        utc = testing::UseUtcZone();
        // The titles cover the three forms a row can have: text, NULL and empty. Only the second
        // address has a typed count, and the visits lie one microsecond apart.
        WriteHistory(profile, {{"http://a.example/", "A", 0, kNoonish},
                               {"http://b.example/x", std::nullopt, 1, kNoonish + 1},
                               {"http://b.example/y", "", 0, kNoonish + 2}});
    }
};

TEST_F(HistoryTest, ReadsEveryRecordWithTitlesAndStableDates) {
    CURLHistory h(store);
    ASSERT_EQ(Urls(h), (std::vector<std::string>{"http://a.example/", "http://b.example/x", "http://b.example/y"}));
    EXPECT_EQ(h.Item(1)->Title(), u"A");
    // A NULL title and an empty one both come out as empty text.
    EXPECT_EQ(h.Item(2)->Title(), u"");
    EXPECT_EQ(h.Item(3)->Title(), u"");
    const double first = h.Item(1)->LastVisited();
    if (utc) {
        // The date is a count of days from 30 December 1899: 1 January 2024 is 45292, and 69 days
        // later is 45361. Half past twelve adds 12.5 / 24 of a day.
        EXPECT_DOUBLE_EQ(first, 45361.0 + 12.5 / 24);  // 10 March 2024, 12:30
    }
    // Compared exactly, without a tolerance: reading the same record again has to give the very
    // same number.
    EXPECT_EQ(h.Item(1)->LastVisited(), first);
    EXPECT_EQ(h.Item(1)->LastUpdated(), first);
    // One day is 1.0 in these dates, so the expiry is 90 days after the last visit.
    EXPECT_DOUBLE_EQ(h.Item(1)->Expires(), first + 90);
}

TEST_F(HistoryTest, PrefixFilterIsTakenLiterally) {
    Exec(history,
         "INSERT INTO urls (url, title, last_visit_time) VALUES ('http://b_example/', 't', 1), "
         "('http://b%example/', 't', 1)");
    struct Case {
        const char16_t* prefix;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {u"http://b.", {"http://b.example/x", "http://b.example/y"}},
        {u"http://b_", {"http://b_example/"}},
        {u"http://b%", {"http://b%example/"}},
        {u"' OR 1=1 --", {}},
        {u"",
         {"http://a.example/", "http://b.example/x", "http://b.example/y", "http://b_example/", "http://b%example/"}},
    };
    // One object is refreshed for all the cases, so each refresh has to replace the list of the
    // one before it, also when nothing matches. The empty prefix gives all five addresses.
    CURLHistory h(store);
    for (const Case& c : cases) {
        h.Refresh(Text(c.prefix), 0);
        EXPECT_EQ(Urls(h), c.urls) << toUtf8(c.prefix);
    }
}

TEST_F(HistoryTest, AddShowsAfterRefreshAndInjectionIsInert) {
    CURLHistory h(store);
    const Text odd = u"http://x.example/'); DROP TABLE urls; --";
    h.AddURL(odd, u"T", 0);
    // The list still has its three records: an added address is in the database but is not shown
    // until the next Refresh.
    EXPECT_EQ(h.Count(), 3);
    h.Refresh(std::nullopt, 0);
    ASSERT_EQ(h.Count(), 4);
    EXPECT_EQ(h.Item(4)->URL(), odd);
    // The table is still there with four rows, so the quote and the DROP in the address were
    // stored as text and not run.
    EXPECT_EQ(Count(history, "urls"), 4);
}

TEST_F(HistoryTest, DeleteRemovesTheRecordWithItsVisitsAndLinks) {
    CURLHistory h(store);
    h.Remove(2);
    EXPECT_EQ(Urls(h), (std::vector<std::string>{"http://a.example/", "http://b.example/y"}));
    EXPECT_EQ(Query(history, "SELECT url FROM urls ORDER BY id"),
              (std::vector<std::string>{"http://a.example/", "http://b.example/y"}));
    for (const char* table : {"visits", "keyword_search_terms", "visited_links", "segments", "segment_usage"})
        EXPECT_EQ(Count(history, table), 2) << table;
    // The counts above would also be right if the visit of another address had gone. This finds
    // visits whose address no longer exists.
    EXPECT_EQ(Query(history, "SELECT count(*) FROM visits WHERE url NOT IN (SELECT id FROM urls)")[0], "0");
}

TEST_F(HistoryTest, ClearEmptiesHistoryAndTheOtherStoresOfTheProfile) {
    // The meta table stands for what the browser needs to open the file again. A clear has to
    // empty the address table and leave meta, so deleting the whole file would fail the test.
    Exec(profile / "Shortcuts",
         "CREATE TABLE omni_box_shortcuts(id VARCHAR PRIMARY KEY, url VARCHAR);"
         "INSERT INTO omni_box_shortcuts VALUES ('1', 'http://a.example/');"
         "CREATE TABLE meta(key, value); INSERT INTO meta VALUES ('version', '1')");
    Exec(profile / "Top Sites",
         "CREATE TABLE top_sites(url TEXT, url_rank INTEGER, title TEXT);"
         "INSERT INTO top_sites VALUES ('http://a.example/', 0, 'A')");
    Exec(profile / "Network Action Predictor",
         "CREATE TABLE network_action_predictor(id, user_text, url, number_of_hits, number_of_misses);"
         "INSERT INTO network_action_predictor VALUES (1, 'a', 'http://a.example/', 1, 0);"
         "CREATE TABLE resource_prefetch_predictor_host_redirect(key, proto);"
         "INSERT INTO resource_prefetch_predictor_host_redirect VALUES ('a.example', x'00')");
    CURLHistory h(store);
    // One call on the history object has to reach the other databases of the profile too, not just
    // History.
    h.Clear();
    EXPECT_EQ(h.Count(), 0);
    for (const char* table : {"urls", "visits", "keyword_search_terms", "visited_links", "segments", "segment_usage"})
        EXPECT_EQ(Count(history, table), 0) << table;
    EXPECT_EQ(Count(profile / "Shortcuts", "omni_box_shortcuts"), 0);
    EXPECT_EQ(Count(profile / "Shortcuts", "meta"), 1);
    EXPECT_EQ(Count(profile / "Top Sites", "top_sites"), 0);
    EXPECT_EQ(Count(profile / "Network Action Predictor", "network_action_predictor"), 0);
    EXPECT_EQ(Count(profile / "Network Action Predictor", "resource_prefetch_predictor_host_redirect"), 0);
}

TEST_F(HistoryTest, AProfileThatFailsIsLeftWholeAndTheOthersAreCleared) {
    // The second profile refuses its last delete: the tables of it already
    // emptied keep their rows, and the first profile is cleared all the same.
    const fs::path other = home.profile("chromium", "Profile 1");
    WriteHistory(other, {{"http://c.example/", "C", 0, kNoonish}});
    // The trigger makes any DELETE on urls fail, while deletes in the other tables succeed. Rows
    // already deleted there come back only if all of them share one transaction with urls.
    Exec(other / "History", "CREATE TRIGGER refuse BEFORE DELETE ON urls BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Exec(other / "Top Sites",
         "CREATE TABLE top_sites(url TEXT, url_rank INTEGER, title TEXT);"
         "INSERT INTO top_sites VALUES ('http://c.example/', 0, 'C')");
    // Uses the storage object directly, because it returns a code and keeps the list of places
    // left, where CURLHistory throws.
    std::unique_ptr<UrlHistoryStg> stg;
    ASSERT_EQ(store.create(stg), kSOk);
    EXPECT_TRUE(Failed(stg->clearHistory()));
    ASSERT_EQ(stg->placesLeft().size(), 1u);
    EXPECT_EQ(stg->placesLeft()[0].place, u"Chromium (Profile 1)");
    EXPECT_EQ(Count(history, "urls"), 0);
    EXPECT_EQ(Count(other / "History", "urls"), 1);
    EXPECT_EQ(Count(other / "History", "visits"), 1);
    // Top Sites is a separate file without a trigger, yet it has to keep its row too: a profile is
    // cleared as a whole or not at all.
    EXPECT_EQ(Count(other / "Top Sites", "top_sites"), 1);
    // Deleting a single address meets the same trigger, and its visit has to survive as well.
    EXPECT_TRUE(Failed(stg->deleteUrl(u"http://c.example/", 0)));
    EXPECT_EQ(Count(other / "History", "visits"), 1);
    // Through the class, the error names the place as well.
    CURLHistory h(store);
    try {
        // The first profile is already empty by now, so the error comes from the second one alone.
        h.Clear();
        ADD_FAILURE() << "the clear was refused";
    } catch (const HistoryError& e) {
        ASSERT_EQ(e.places().size(), 1u);
        EXPECT_EQ(e.places()[0].place, u"Chromium (Profile 1)");
    }
}

TEST_F(HistoryTest, ABusyOrRunningBrowserIsASharingViolation) {
    {
        // The browser holds History locked while it runs.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Utf8(history).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        // The object is built inside the call because its constructor already reads the database,
        // and the exclusive lock stops that read.
        EXPECT_EQ(CodeOf([&] { CURLHistory h(store); }), kESharingViolation);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    CURLHistory h(store);
    // The lock belongs to the user-data folder, the parent of the profile. It names this test's
    // own process, which is certain to be alive. The list was read before, so only the changes
    // below meet the lock.
    testing::LockProfileFolder(profile.parent_path(), testing::SelfPid());
    for (auto change : std::vector<std::function<void()>>{[&] { h.Clear(); }, [&] { h.Remove(1); },
                                                          [&] { h.AddURL(u"http://n.example/", u"", 0); }})
        EXPECT_EQ(CodeOf(change), kESharingViolation);
    EXPECT_EQ(Count(history, "urls"), 3);
    // A refused change leaves the list as it was, just like the file.
    EXPECT_EQ(h.Count(), 3);
}

TEST_F(HistoryTest, ADamagedFileIsReportedAndMissingProfilesAreEmpty) {
    std::ofstream(history, std::ios::trunc | std::ios::binary) << std::string(4096, 'x');
    EXPECT_EQ(CodeOf([&] { CURLHistory h(store); }), kEDatabaseCorrupt);

    // A home without any profile is not an error: the list is empty, and Clear has to return
    // without throwing.
    TempHome empty;
    ProfileHistoryStore none(empty.system());
    CURLHistory h(none);
    EXPECT_EQ(h.Count(), 0);
    h.Clear();
}

}  // namespace
}  // namespace tervalon::profiles
