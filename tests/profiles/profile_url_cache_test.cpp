// The URL cache over small browser profiles: the probe and fetch steps, the
// names of cookie entries, deletes of files and rows, and a running browser.

#include "platform/profiles/profile_url_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "later_calls.h"
#include "platform/profiles/heap_memory.h"
#include "privacy/frm_privacy.h"
#include "privacy_dialog.h"
#include "support/fake_privacy.h"
#include "test_profiles.h"

namespace tervalon::profiles {
namespace {

namespace fs = std::filesystem;
using testing::CookieRow;
using testing::Count;
using testing::DialogClean;
using testing::DialogList;
using testing::HttpKey;
using testing::Query;
using testing::TempHome;
using testing::WriteCacheEntry;
using testing::WriteCookies;

// The profile folder is made for each test, but cacheData is just a path: a test writes the
// entries and cookies it needs, usually before it builds the cache.
struct CacheTest : ::testing::Test {
    TempHome home;
    fs::path profile = home.profile();
    fs::path cacheData = profile / "Cache" / "Cache_Data";
};

TEST_F(CacheTest, ProbeGivesTheSizeAndFetchFillsHeaderAndUrl) {
    const std::string url = "http://a.example/logo.png";
    WriteCacheEntry(cacheData, 1, HttpKey(url));
    ProfileUrlCache cache(home.system());

    // Reading an entry takes two calls: one without a block to learn the size, then one with a
    // block of that size.
    std::uint32_t size = 0;
    EXPECT_EQ(cache.findFirst(nullptr, size), 0u);
    EXPECT_EQ(cache.lastError(), kErrorInsufficientBuffer);
    // The size is the fixed header, the address and its closing zero; the address here has 25
    // characters, which makes the header plus 26.
    ASSERT_EQ(size, kCacheEntryHeaderSize + url.size() + 1);

    // A block whose stated size is not its size is refused, with the size again.
    std::vector<char> block(size);
    std::uint32_t wrong = size - 1;
    std::memcpy(block.data(), &wrong, 4);
    std::uint32_t asked = size - 1;
    EXPECT_EQ(cache.findFirst(block.data(), asked), 0u);
    EXPECT_EQ(cache.lastError(), kErrorInsufficientBuffer);

    // The first four bytes of the block must state its size before the call; the fetch is refused
    // otherwise, as just shown.
    std::memcpy(block.data(), &size, 4);
    const CacheEnumHandle handle = cache.findFirst(block.data(), size);
    ASSERT_NE(handle, 0u);
    CacheEntryHeader header;
    // Copied out instead of read in place, as a vector of char is not a header object.
    std::memcpy(&header, block.data(), sizeof header);
    EXPECT_EQ(header.structSize, size);
    EXPECT_EQ(header.entryType, kNormalCacheEntry);
    // urlOffset counts from the start of the block, and the address ends in a zero, so it can be
    // read as a C string.
    EXPECT_EQ(std::string(block.data() + header.urlOffset), url);

    // No next entry: the size stays 0.
    std::uint32_t next = 0;
    // The same probe as for the first entry. A size other than 0 would tell the caller that
    // another entry is waiting.
    EXPECT_FALSE(cache.findNext(handle, nullptr, next));
    EXPECT_EQ(next, 0u);
    cache.findClose(handle);
}

TEST_F(CacheTest, EmptyOrMissingProfilesListNothing) {
    // The three rounds are a home without a profile, a profile with nothing in it, and a profile
    // whose Cookies file has no bytes.
    for (int kind = 0; kind < 3; ++kind) {
        TempHome empty;
        if (kind > 0) empty.profile();
        // A cookie store the browser has made but not filled in yet.
        if (kind > 1) std::ofstream(empty.profile() / "Cookies");
        ProfileUrlCache cache(empty.system());
        std::uint32_t size = 0;
        EXPECT_EQ(cache.findFirst(nullptr, size), 0u);
        // This code is how a probe says that an entry exists. Given here, it would send the caller
        // on to fetch an entry with a block of size 0.
        EXPECT_NE(cache.lastError(), kErrorInsufficientBuffer);
        EXPECT_EQ(size, 0u);
    }
}

TEST_F(CacheTest, ListsCacheEntriesAndCookiesByName) {
    // Written with b before a, so the expected list cannot simply be the order in which the files
    // were made.
    WriteCacheEntry(cacheData, 0xb, HttpKey("http://b.example/s.css"));
    WriteCacheEntry(cacheData, 0xa, HttpKey("http://a.example/"));
    // Files that are not entries, and an entry file of another format.
    std::ofstream(cacheData / "index") << "x";
    // This file has the name of an entry, so it is its content that has to rule it out.
    std::ofstream(cacheData / "000000000000000d_0") << "not an entry";
    WriteCacheEntry(cacheData, 0xe, "1/0/http://old.example/page");
    WriteCookies(profile, {{".example.com", "sid", "/"}, {"shop.example", "cart", "/basket"}});

    ProfileUrlCache cache(home.system());
    // The cache entries come first, then the cookies. A cookie is named by its name, an @ sign,
    // its host and its path: sid, .example.com and / give Cookie:sid@.example.com/, with the
    // leading dot of the host kept.
    EXPECT_EQ(DialogList(cache),
              (std::vector<std::string>{"http://a.example/", "http://b.example/s.css", "http://old.example/page",
                                        "Cookie:sid@.example.com/", "Cookie:cart@shop.example/basket"}));
}

TEST_F(CacheTest, CookieEntriesCarryTheCookieBit) {
    WriteCookies(profile, {{"h.example", "n", "/"}});
    ProfileUrlCache cache(home.system());
    std::uint32_t size = 0;
    (void)cache.findFirst(nullptr, size);
    std::vector<char> block(size);
    std::memcpy(block.data(), &size, 4);
    const CacheEnumHandle handle = cache.findFirst(block.data(), size);
    ASSERT_NE(handle, 0u);
    CacheEntryHeader header;
    std::memcpy(&header, block.data(), sizeof header);
    // Compared as a whole, so the normal bit has to stay set beside the cookie bit and no other
    // bit may appear.
    EXPECT_EQ(header.entryType, kNormalCacheEntry | kCookieCacheEntry);
    cache.findClose(handle);
}

TEST_F(CacheTest, DeletingRemovesTheEntryFilesAndCookieRowsOnly) {
    const fs::path gone = WriteCacheEntry(cacheData, 1, HttpKey("http://a.example/big"));
    // The files of one entry share the sixteen digits of its hash and differ in the ending, so a
    // delete has to take these two along with the _0 file.
    std::ofstream(cacheData / "0000000000000001_1") << "stream";
    std::ofstream(cacheData / "0000000000000001_s") << "sparse";
    const fs::path kept = WriteCacheEntry(cacheData, 2, HttpKey("http://b.example/"));
    // A cookie name that tries to reach the SQL: it is only a name.
    WriteCookies(profile, {{"a.example", "x' OR '1'='1", "/"}, {"a.example", "y", "/"}, {"b.example", "x", "/"}});
    {
        ProfileUrlCache cache(home.system());
        // Two cache entries and three cookies. Listing also comes before the deletes, as it does
        // in the dialog.
        EXPECT_EQ(DialogList(cache).size(), 5u);
        EXPECT_TRUE(cache.deleteEntry("http://a.example/big"));
        // Pasted into the SQL, the quote would end the name and the OR would match other rows too.
        // The cookies y and x that remain below show that it was compared as text.
        EXPECT_TRUE(cache.deleteEntry("Cookie:x' OR '1'='1@a.example/"));
        EXPECT_FALSE(cache.deleteEntry("http://nowhere.example/"));
    }  // the cache commits what it deleted when it goes
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(fs::exists(cacheData / "0000000000000001_1"));
    EXPECT_FALSE(fs::exists(cacheData / "0000000000000001_s"));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(Query(profile / "Cookies", "SELECT host_key || ' ' || name FROM cookies ORDER BY 1"),
              (std::vector<std::string>{"a.example y", "b.example x"}));
}

TEST_F(CacheTest, DeletesShowInTheNextListing) {
    WriteCacheEntry(cacheData, 1, HttpKey("http://a.example/"));
    WriteCookies(profile, {{"a.example", "c", "/"}, {"a.example", "d", "/"}});
    ProfileUrlCache cache(home.system());
    // The result is dropped; what counts is that the cache has read the profiles once, so the next
    // listing must not repeat what was read here.
    DialogList(cache);
    EXPECT_TRUE(cache.deleteEntry("Cookie:c@a.example/"));
    EXPECT_TRUE(cache.deleteEntry("http://a.example/"));
    // The same cache object is still alive, so the second listing has to leave out the deleted
    // entries without waiting for it to go.
    EXPECT_EQ(DialogList(cache), (std::vector<std::string>{"Cookie:d@a.example/"}));
    // Deleted once: a second delete finds nothing.
    EXPECT_FALSE(cache.deleteEntry("Cookie:c@a.example/"));
}

TEST_F(CacheTest, ARunningBrowsersProfileIsNotChanged) {
    const fs::path entry = WriteCacheEntry(cacheData, 1, HttpKey("http://a.example/"));
    WriteCookies(profile, {{"a.example", "c", "/"}});
    // Locks the user-data folder in the name of this test's own process, which is running for as
    // long as the test is.
    testing::LockProfileFolder(profile.parent_path(), testing::SelfPid());
    {
        ProfileUrlCache cache(home.system());
        EXPECT_EQ(DialogList(cache).size(), 2u);  // listing still works
        EXPECT_FALSE(cache.deleteEntry("http://a.example/"));
        EXPECT_FALSE(cache.deleteEntry("Cookie:c@a.example/"));
    }
    // Checked after the cache has gone, because its destructor commits and could still have
    // changed the files.
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(Count(profile / "Cookies", "cookies"), 1);
}

TEST_F(CacheTest, TheDialogDeletesByTheTickedBoxes) {
    WriteCacheEntry(cacheData, 1, HttpKey("http://a.example/"));
    WriteCookies(profile, {{"a.example", "c", "/"}});
    // The first round ticks Check1, which deletes the cache file and leaves the cookie. The second
    // ticks Check2, which deletes the cookie; the cache file is not written again between the
    // rounds, so it is still missing.
    for (const bool cookiesTicked : {false, true}) {
        ProfileUrlCache cache(home.system());
        (void)DialogClean(cache, {cookiesTicked ? &frmPrivacy::Check2 : &frmPrivacy::Check1});
        EXPECT_FALSE(fs::exists(cacheData / "0000000000000001_0"));
        EXPECT_EQ(Count(profile / "Cookies", "cookies"), cookiesTicked ? 0 : 1);
    }
}

TEST_F(CacheTest, AnAddressListedTwiceIsDeletedOnceWithoutReadingTheProfilesAgain) {
    // One script cached for two sites, and one cookie in two profiles: the
    // dialog lists each address twice and deletes it twice.
    const std::string script = "http://cdn.example/s.js";
    // The two keys differ in the site and end in the same script address, so two files stand
    // behind one listed name.
    WriteCacheEntry(cacheData, 1, "1/0/_dk_http://a.example http://a.example " + script);
    WriteCacheEntry(cacheData, 2, "1/0/_dk_http://b.example http://b.example " + script);
    const fs::path other = home.profile("chromium", "Profile 1");
    for (const fs::path& p : {profile, other}) WriteCookies(p, {{".cdn.example", "id", "/"}});
    // Counts how often the profiles are looked up and otherwise passes the call on to LaterCalls.
    struct Counting : testing::LaterCalls {
        using LaterCalls::LaterCalls;
        int listings = 0;
        std::vector<ProfilePlace> findPlaces() override {
            ++listings;
            return LaterCalls::findPlaces();
        }
    } system(home.system(), false);
    ProfileUrlCache cache(system);

    // The first delete of an address has to take all that stands behind it, and the repeat must
    // not be told as a failure. Otherwise the dialog would show a message here.
    EXPECT_EQ(DialogClean(cache, {&frmPrivacy::Check1, &frmPrivacy::Check2}), std::nullopt) << "nothing was left";
    EXPECT_FALSE(fs::exists(cacheData / "0000000000000001_0"));
    EXPECT_FALSE(fs::exists(cacheData / "0000000000000002_0"));
    for (const fs::path& p : {profile, other}) EXPECT_EQ(Count(p / "Cookies", "cookies"), 0);
    EXPECT_EQ(system.listings, 1) << "read for the dialog's list, and not again for an address listed twice";
}

TEST(CacheKeys, GiveTheAddressTheyStandFor) {
    struct Case {
        std::string key;
        std::string url;
    };
    // A key that names its site ends in the address, after the last space. The older form has the
    // address straight after 1/0/, and in the code cache it stands between _key and the line
    // break, if there is one.
    const Case chromium[] = {
        {"1/0/_dk_http://a.example http://a.example http://a.example/x.js", "http://a.example/x.js"},
        {"1/0/http://old.example/page", "http://old.example/page"},
        // The code cache: the script's address, then the site's.
        {"_keyhttp://a.example/s.js \nhttp://a.example/", "http://a.example/s.js"},
        {"_keyhttp://a.example/s.js", "http://a.example/s.js"},
    };
    for (const Case& c : chromium) EXPECT_EQ(UrlOfCacheKey(c.key), c.url) << c.key;
    // The address is what follows the first colon in these keys. Later colons, such as the one
    // before the port, belong to the address.
    const Case firefox[] = {
        {"O^partitionKey=%28http%2C127.0.0.1%29,:http://127.0.0.1:8/static/2.js", "http://127.0.0.1:8/static/2.js"},
        {"a,:https://b.example/", "https://b.example/"},
        {":http://c.example/", "http://c.example/"},
    };
    for (const Case& c : firefox) EXPECT_EQ(UrlOfFirefoxKey(c.key), c.url) << c.key;
}

TEST(CacheKeys, AFirefoxEntryIsReadFromItsMetadataAndDamagedOnesGiveNothing) {
    TempHome home;
    // Writes a number as four bytes with the highest first, whatever the byte order of the
    // machine: 100 becomes 00 00 00 64 in hex.
    auto big32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const std::string key = ":http://f.example/a.css";
    const std::string data(100, 'd');
    // data, hash (4 + 2 for its one chunk), eight fields, the key, then where the metadata starts.
    std::string entry = data + big32(0) + "cc" + big32(3);
    // These five zeros follow the 3 written above; the key's length and one more zero complete the
    // eight fields.
    for (int i = 0; i < 5; ++i) entry += big32(0);
    // The length is 23 and leaves out the zero byte after the key. The closing 100 says that the
    // metadata starts after the 100 bytes of data; the reader has to begin from that number at the
    // end of the file.
    entry += big32(static_cast<std::uint32_t>(key.size())) + big32(0) + key + '\0' + big32(100);
    const fs::path file = home.root() / "entry";
    std::ofstream(file, std::ios::binary) << entry;
    EXPECT_EQ(ReadFirefoxEntryKey(home.system(), file), key);

    // In turn: no bytes, too few for the closing number, a start far beyond the end, a start
    // exactly at the end (166 in a file of 166 bytes), and a file where each field has its largest
    // value. None may lead to a read outside the file.
    const std::string damaged[] = {"", "abc", std::string(50, 'x') + big32(0x7fffffff),
                                   entry.substr(0, entry.size() - 4) + big32(static_cast<std::uint32_t>(entry.size())),
                                   std::string(200, '\xff')};
    for (const std::string& bytes : damaged) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(ReadFirefoxEntryKey(home.system(), file), "") << bytes.size();
    }
}

}  // namespace
}  // namespace tervalon::profiles
