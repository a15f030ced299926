// "Internet Privacy" on profiles that the real Chromium and Firefox ESR made:
// what a clean leaves of each kind, what it tells when a browser runs or a
// store is locked or damaged, and how the browser takes the profile after it.

#include "real_profiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "platform/profiles/heap_memory.h"
#include "platform/profiles/path_text.h"
#include "platform/profiles/profile_history_store.h"
#include "platform/profiles/profile_typed_urls.h"
#include "platform/profiles/profile_url_cache.h"
#include "privacy/frm_privacy.h"
#include "privacy_dialog.h"
#include "support/fake_privacy.h"

namespace tervalon::profiles {
namespace {

namespace fs = std::filesystem;
using testing::Count;
using testing::Exec;
using testing::InstalledProfile;
using testing::Query;
using testing::RealBrowser;
using testing::RunningBrowser;
using testing::TempHome;

// The dialog over the real layer: cache, history and the typed-address key
// of the home's profiles, in a fake toolkit that ticks and presses.
struct Dialog {
    // The registry, the cache and the history all work on the same home, so what one of them
    // deletes the others can find gone.
    explicit Dialog(const TempHome& home)
        : registry(testing::MakeTypedUrlsRegistry(home)), cache(home.system()), history(home.system()) {}

    // Ticks the boxes (1-based) and presses "Delete All Checked"; the message
    // shown, if any.
    std::optional<std::string> clean(std::initializer_list<int> ticked) {
        // The owner and the dialog are new for each clean, while the cache and the history stay. A
        // test can thus clean several times with one Dialog, as a user who opens the window again.
        testing::DialogOwner owner(f.toolkit);
        frmPrivacy dialog(ports, {cache, memory, history}, owner);
        // Runs within Show, in the place of the user, so it has to be set before that call. It
        // refers to this call's dialog and is replaced at the next clean.
        f.toolkit.onModal = [&](Form&) {
            CheckBox* boxes[] = {&dialog.Check1, &dialog.Check2, &dialog.Check3, &dialog.Check4};
            for (int i : ticked) boxes[i - 1]->setValue(1);
            dialog.Command3.click();
        };
        // Drops the messages of an earlier clean, so that the result and the count below speak of
        // this one.
        f.toolkit.msgBoxes.clear();
        dialog.Show(ShowMode::Modal, &owner);
        EXPECT_LE(f.toolkit.msgBoxes.size(), 1u) << "told once";
        if (f.toolkit.msgBoxes.empty()) return std::nullopt;
        return toUtf8(f.toolkit.msgBoxes.front().prompt);
    }

    // The members are made in this order. ports comes last because it takes references to the ones
    // above it and needs the registry to exist already.
    fake::FakePorts f;
    std::unique_ptr<Registry> registry;
    ProfileUrlCache cache;
    HeapMemory memory;
    ProfileHistoryStore history;
    Ports ports{f.app,         f.toolkit,      f.browser,  f.sound,   f.ini, f.shell, f.notifyIcon,
                f.windowProcs, f.windowLookup, f.settings, *registry, cache, memory,  history};
};

// Takes the first row of the result as a number. A query without a row makes at(0) throw, so it is
// used with SELECT count(*), which gives one row even when nothing matches.
std::int64_t Scalar(const fs::path& db, const std::string& sql) {
    return std::stoll(Query(db, sql).at(0));
}

// Counts regular files at any depth. A folder that does not exist gives 0, the same as an empty
// one, so a browser that never made the folder passes a check for 0.
std::size_t FilesUnder(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        n += it->is_regular_file() ? 1 : 0;
    return n;
}

// The entry files of a Chromium cache folder ("<hash>_0", "_1", "_s").
std::size_t EntryFiles(const fs::path& dir) {
    std::size_t n = 0;
    // Unlike FilesUnder, this throws when the folder is missing, so the folder itself has to
    // outlive a clean.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Sixteen digits of the hash, the underscore and one more character make 18. The cache's
        // own index files do not fit this form and are not counted.
        n += name.size() == 18 && name[16] == '_' ? 1 : 0;
    }
    return n;
}

// Searches the raw bytes, which also shows text left in the unused parts of a database, where a
// query would find no row. A file that is missing reads as empty and gives false.
bool FileHolds(const fs::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
}

struct RealProfileTest : ::testing::Test {
    TempHome home;
    InstalledProfile profile;

    void install(RealBrowser browser) {
        std::string why;
        auto installed = testing::InstallRealProfile(browser, home, why);
        // The skip returns from install alone. The SetUp that called it goes on, and therefore has
        // to ask IsSkipped before it touches the profile.
        if (!installed) GTEST_SKIP() << why;
        profile = *installed;
    }
    fs::path at(const char* name) const { return profile.profileDir / name; }
    // Address number n of the pages the browser was sent to; the tests look for /page/ to find
    // traces of them.
    std::string page(int n) const { return profile.site + "/page/" + std::to_string(n); }
};

struct RealChromiumTest : RealProfileTest {
    void SetUp() override {
        install(RealBrowser::Chromium);
        // Without this the checks below would look for files in a profile that was never
        // installed.
        if (IsSkipped()) return;
        // What the browser made, so that a clean has something to remove.
        ASSERT_GT(Count(at("History"), "urls"), 4);
        // These checks end the test before its body when the browser left nothing to delete; a
        // later count of 0 would prove nothing then.
        ASSERT_GT(Count(at("Cookies"), "cookies"), 4);
        ASSERT_GT(Count(at("Favicons"), "icon_mapping"), 0);
        ASSERT_GT(FilesUnder(at("Sessions")), 0u);
        ASSERT_GT(EntryFiles(at("Code Cache") / "js"), 0u);
        ASSERT_GT(EntryFiles(at("Cache") / "Cache_Data"), 0u);
    }
};

TEST_F(RealChromiumTest, ACleanOfAllFourLeavesNoTraceAndTheBrowserTakesTheProfile) {
    // The boxes are, in order, the cache, the cookies, the history and the typed addresses.
    Dialog dialog(home);
    EXPECT_EQ(dialog.clean({1, 2, 3, 4}), std::nullopt) << "a clean that did everything is silent";

    EXPECT_EQ(Count(at("History"), "urls"), 0);
    EXPECT_EQ(Count(at("History"), "visits"), 0);
    EXPECT_EQ(Count(at("Cookies"), "cookies"), 0);
    EXPECT_EQ(Count(at("Favicons"), "icon_mapping"), 0) << "the site icons keep no page address";
    EXPECT_EQ(Count(at("Shortcuts"), "omni_box_shortcuts"), 0);
    // Either folder may be missing, depending on the browser, and then adds 0 to the sum.
    EXPECT_EQ(FilesUnder(at("Sessions")) + FilesUnder(at("Sessions_Encrypted")), 0u) << "no recently closed tabs";
    // Counts entries and not files, because the cache's index may stay behind.
    EXPECT_EQ(EntryFiles(at("Cache") / "Cache_Data"), 0u);
    for (const char* dir : {"Code Cache/js", "Code Cache/wasm"})
        EXPECT_EQ(EntryFiles(at(dir)), 0u) << dir << ": the compiled scripts are keyed by the pages' scripts";
    EXPECT_EQ(FilesUnder(at("GPUCache")), 0u);
    // SQLite can leave the bytes of a deleted row in the file, so a count of 0 does not show that
    // the cookie visit0 is gone from the disk.
    EXPECT_FALSE(FileHolds(at("Cookies"), "visit0")) << "deleted rows are overwritten";

    // The browser opens the cleaned profile and keeps working on it.
    ASSERT_TRUE(testing::Revisit(RealBrowser::Chromium, profile));
    const std::vector<std::string> urls = Query(at("History"), "SELECT url FROM urls");
    // The whole table is read: the page of the new visit has to be its one address, so nothing old
    // came back from another store of the profile.
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_TRUE(urls[0].ends_with("/again")) << urls[0];
    EXPECT_EQ(Scalar(at("History"), "SELECT count(*) FROM urls WHERE url LIKE '%/page/%'"), 0);
    EXPECT_EQ(Scalar(at("Favicons"), "SELECT count(*) FROM icon_mapping WHERE page_url LIKE '%/page/%'"), 0);
    EXPECT_EQ(Count(at("Cookies"), "cookies"), 0);
}

TEST_F(RealChromiumTest, TypedAddressesAloneLeaveTheRestOfTheHistory) {
    // Taken before the clean, to show afterwards that no address was removed.
    const std::int64_t urls = Count(at("History"), "urls");
    Dialog dialog(home);
    EXPECT_EQ(dialog.clean({4}), std::nullopt);
    EXPECT_EQ(Scalar(at("History"), "SELECT count(*) FROM urls WHERE typed_count > 0"), 0);
    // The low eight bits of transition hold the kind of visit, with 1 for a typed one, and the
    // higher bits hold flags. Without the mask, a typed visit that carries flags would be missed.
    EXPECT_EQ(Scalar(at("History"), "SELECT count(*) FROM visits WHERE (transition & 255) = 1"), 0)
        << "no visit is marked typed";
    EXPECT_EQ(Count(at("Shortcuts"), "omni_box_shortcuts"), 0) << "no shortcut leads to the typed address";
    EXPECT_EQ(Count(at("History"), "urls"), urls);
    // Looks up page 0 by its address: it has to keep exactly one visit, with just the typed mark
    // taken off.
    EXPECT_EQ(Scalar(at("History"),
                     "SELECT count(*) FROM visits WHERE url IN (SELECT id FROM urls WHERE url = '" + page(0) + "')"),
              1)
        << "the visit itself stays";
}

TEST_F(RealChromiumTest, ARunningBrowserKeepsEverythingAndTheMessageSaysWhatAndWhere) {
    const std::int64_t cookies = Count(at("Cookies"), "cookies");
    // Lives until the end of the test, so the lock is held through all the cases and the counts
    // after them.
    RunningBrowser browser(RealBrowser::Chromium, profile);
    ASSERT_TRUE(browser.running());
    Dialog dialog(home);
    struct Case {
        std::initializer_list<int> ticked;
        std::vector<std::string> told;
    };
    // The cache, the cookies and the history are told with their place. The typed addresses go
    // through the registry key, which returns just a code, so their sentence names no place. The
    // last case has both sentences, followed by the advice to close the browser.
    const Case cases[] = {
        {{1, 2}, {"Not deleted in Chromium (Default): Internet Cache and Internet Cookies. The browser is running"}},
        {{4}, {"Not deleted: Recently Typed URLs. The browser is running"}},
        {{1, 2, 3, 4},
         {"Not deleted in Chromium (Default): Internet Cache, Internet Cookies and Internet History.",
          "Not deleted: Recently Typed URLs.", "Close the browser first"}},
    };
    // All cases use one Dialog, so a refusal that was told once has to be told again at the next
    // clean.
    for (const Case& c : cases) {
        const std::optional<std::string> told = dialog.clean(c.ticked);
        ASSERT_TRUE(told.has_value()) << "a running browser's profile is never left in silence";
        for (const std::string& piece : c.told) EXPECT_NE(told->find(piece), std::string::npos) << *told;
    }
    EXPECT_EQ(Count(at("Cookies"), "cookies"), cookies);
    EXPECT_GT(Count(at("History"), "urls"), 4);
    EXPECT_GT(Scalar(at("History"), "SELECT count(*) FROM urls WHERE typed_count > 0"), 0);
}

TEST_F(RealChromiumTest, CookiesThatCannotBeDeletedAreTold) {
    const fs::path cookies = at("Cookies");
    const std::int64_t rows = Count(cookies, "cookies");
    {
        // Another program holds the database for the whole clean.
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(Utf8(cookies).c_str(), &holder), SQLITE_OK);
        // The exclusive lock is held through the whole clean, so the delete cannot begin. The next
        // block lets the delete succeed and stops the commit.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        Dialog dialog(home);
        const auto told = dialog.clean({2});
        ASSERT_TRUE(told.has_value());
        EXPECT_NE(told->find("Not deleted in Chromium (Default): Internet Cookies. The browser is running or another "
                             "program is using its files"),
                  std::string::npos)
            << *told;
        // Released before the count below, which has to read the same database.
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }
    EXPECT_EQ(Count(cookies, "cookies"), rows);
    {
        // A reader keeps the deletes from being committed at the end.
        ProfileUrlCache cache(home.system());
        (void)testing::DialogList(cache);
        // From here the deletes are gathered, and endDeletes commits them and returns the ones
        // that did not go through.
        cache.beginDeletes();
        // True although the row will stay: the delete itself worked, and it is only the commit
        // that can still fail.
        EXPECT_TRUE(cache.deleteEntry("Cookie:visit0@127.0.0.1/"));
        sqlite3* reader = nullptr;
        ASSERT_EQ(sqlite3_open(Utf8(cookies).c_str(), &reader), SQLITE_OK);
        // BEGIN alone takes no lock. The SELECT takes a shared one and the open transaction keeps
        // it, which lets the other connection hold its delete but not commit it.
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM cookies", nullptr, nullptr, nullptr), SQLITE_OK);
        // Has to come before the reader's COMMIT, since the shared lock is what makes this commit
        // fail.
        const std::vector<CacheEntryLeft> left = cache.endDeletes();
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        ASSERT_EQ(left.size(), 1u) << "a commit that failed is not forgotten";
        EXPECT_EQ(left[0].url, "Cookie:visit0@127.0.0.1/");
        EXPECT_EQ(left[0].place, u"Chromium (Default)");
        // A commit stopped by a reader gets the same code as a file in use.
        EXPECT_EQ(left[0].error, kErrorSharingViolationCache);
    }
    EXPECT_EQ(Count(cookies, "cookies"), rows);
    {
        // A damaged database cannot even be listed: it is told all the same.
        std::ofstream(cookies, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
        // This block is the last one because the cookie file has been overwritten and no later
        // check could count its rows.
        Dialog dialog(home);
        const auto told = dialog.clean({2});
        ASSERT_TRUE(told.has_value());
        EXPECT_NE(told->find("Not deleted in Chromium (Default): Internet Cookies. Its files are damaged"),
                  std::string::npos)
            << *told;
        // With the cookie box not ticked, the damaged cookie file is no reason for a message.
        EXPECT_EQ(dialog.clean({1}), std::nullopt) << "not asked for, not told";
    }
}

TEST_F(RealChromiumTest, ADamagedProfileIsNamedAndTheHealthyOneIsCleaned) {
    // A second profile beside Default in the same user-data folder. It holds nothing but a History
    // file that is not a database.
    const fs::path damaged = home.userDataDir() / "Profile 1";
    fs::create_directories(damaged);
    std::ofstream(damaged / "History", std::ios::binary) << std::string(8192, 'x');
    Dialog dialog(home);
    const auto told = dialog.clean({3, 4});
    ASSERT_TRUE(told.has_value());
    EXPECT_NE(told->find("Not deleted in Chromium (Profile 1): Internet History. Its files are damaged"),
              std::string::npos)
        << *told;
    // The profile that was cleaned must not be named along with the damaged one.
    EXPECT_EQ(told->find("(Default)"), std::string::npos) << *told;
    EXPECT_EQ(Count(at("History"), "urls"), 0);
    EXPECT_EQ(Count(at("Favicons"), "icon_mapping"), 0);
}

struct RealFirefoxTest : RealProfileTest {
    void SetUp() override {
        install(RealBrowser::Firefox);
        if (IsSkipped()) return;
        // Counts the visited pages and not the whole table, because moz_places also holds the
        // addresses of bookmarks.
        ASSERT_GT(Scalar(at("places.sqlite"), "SELECT count(*) FROM moz_places WHERE url LIKE '%/page/%'"), 4);
        ASSERT_GT(Count(at("cookies.sqlite"), "moz_cookies"), 4);
        ASSERT_GT(FilesUnder(at("cache2") / "entries"), 4u);
        // This table keeps what was typed to reach an address. It must have rows, or the later
        // checks that it is emptied would prove nothing.
        ASSERT_GT(Count(at("places.sqlite"), "moz_inputhistory"), 0);
    }
    std::int64_t bookmarks() const {
        // A folder of bookmarks has no address, so its fk is NULL. Counting the others gives the
        // real bookmarks, which a clean has to leave.
        return Scalar(at("places.sqlite"), "SELECT count(*) FROM moz_bookmarks WHERE fk IS NOT NULL");
    }
};

TEST_F(RealFirefoxTest, ACleanOfAllFourLeavesNoTraceAndFirefoxTakesTheProfile) {
    const std::int64_t marks = bookmarks();
    Dialog dialog(home);
    EXPECT_EQ(dialog.clean({1, 2, 3, 4}), std::nullopt);

    const fs::path places = at("places.sqlite");
    EXPECT_EQ(Count(places, "moz_historyvisits"), 0);
    EXPECT_EQ(Scalar(places, "SELECT count(*) FROM moz_places WHERE url LIKE '%127.0.0.1%'"), 0);
    // The addresses of bookmarks stay in this table after a clean, so it is not expected to be
    // empty. What stays may have neither a visit date nor a typed mark.
    EXPECT_EQ(Scalar(places, "SELECT count(*) FROM moz_places WHERE last_visit_date IS NOT NULL OR typed > 0"), 0);
    EXPECT_EQ(Count(places, "moz_inputhistory"), 0);
    EXPECT_EQ(bookmarks(), marks) << "bookmarks are not history";
    EXPECT_EQ(Scalar(at("favicons.sqlite"), "SELECT count(*) FROM moz_pages_w_icons WHERE page_url LIKE '%127.0.0.1%'"),
              0);
    EXPECT_EQ(Count(at("cookies.sqlite"), "moz_cookies"), 0);
    // Entries on their way out are moved to doomed, so an empty entries folder alone would not be
    // enough.
    EXPECT_EQ(FilesUnder(at("cache2") / "entries") + FilesUnder(at("cache2") / "doomed"), 0u);
    EXPECT_EQ(FilesUnder(at("sessionstore-backups")), 0u);
    // The main file and the write-ahead log are both searched, as a change can stand in the log
    // while the older bytes are still in the database. A log that does not exist counts as holding
    // nothing.
    EXPECT_FALSE(FileHolds(at("cookies.sqlite"), "visit0"));
    EXPECT_FALSE(FileHolds(at("cookies.sqlite-wal"), "visit0")) << "no old copy waits in the log";

    ASSERT_TRUE(testing::Revisit(RealBrowser::Firefox, profile));
    EXPECT_EQ(Scalar(places, "SELECT count(*) FROM moz_places WHERE url LIKE '%/page/%'"), 0);
    // Counts the new page by its ending, not the whole table as in the Chromium test, because the
    // bookmarks' addresses are here too.
    EXPECT_EQ(Scalar(places, "SELECT count(*) FROM moz_places WHERE url LIKE '%/again'"), 1);
    EXPECT_EQ(bookmarks(), marks);
}

TEST_F(RealFirefoxTest, TypedAddressesAloneLeaveTheRestOfTheHistory) {
    const fs::path places = at("places.sqlite");
    const std::int64_t visits = Count(places, "moz_historyvisits");
    Dialog dialog(home);
    EXPECT_EQ(dialog.clean({4}), std::nullopt);
    EXPECT_EQ(Scalar(places, "SELECT count(*) FROM moz_places WHERE typed > 0"), 0);
    // In this table the kind of visit 2 means typed.
    EXPECT_EQ(Scalar(places, "SELECT count(*) FROM moz_historyvisits WHERE visit_type = 2"), 0);
    EXPECT_EQ(Count(places, "moz_inputhistory"), 0) << "what was typed to reach it goes";
    // The same number of visits as before: the typed ones change their kind and are not deleted.
    EXPECT_EQ(Count(places, "moz_historyvisits"), visits);
}

TEST_F(RealFirefoxTest, ARunningFirefoxIsNamedAndKeepsEverything) {
    const std::int64_t cookies = Count(at("cookies.sqlite"), "moz_cookies");
    // Started before the dialog is built and kept until the test ends, so both cleans below meet
    // the running browser.
    RunningBrowser browser(RealBrowser::Firefox, profile);
    ASSERT_TRUE(browser.running());
    Dialog dialog(home);
    const auto told = dialog.clean({1, 2, 3});
    ASSERT_TRUE(told.has_value());
    EXPECT_NE(told->find("Not deleted in Firefox (default-esr): Internet Cache, Internet Cookies and Internet History. "
                         "The browser is running"),
              std::string::npos)
        << *told;
    // Asked for in a clean of its own, since the first one did not tick this box and its message
    // could not speak of it.
    const auto typed = dialog.clean({4});
    ASSERT_TRUE(typed.has_value()) << "its typed addresses are not left in silence either";
    EXPECT_NE(typed->find("Not deleted: Recently Typed URLs. The browser is running"), std::string::npos) << *typed;
    // After two refused cleans the cookies are still all there, read while the browser is running.
    EXPECT_EQ(Count(at("cookies.sqlite"), "moz_cookies"), cookies);
}

}  // namespace
}  // namespace tervalon::profiles
