// The typed-address key over small profiles: order, deleting by number, and
// the program's clean of the key.

#include "platform/profiles/profile_typed_urls.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "test_profiles.h"

namespace tervalon::profiles {
namespace {

namespace fs = std::filesystem;
using testing::Query;
using testing::TempHome;
using testing::WriteHistory;

// Lists the key as name=address. The data of each value ends in a zero byte, which is checked and
// then cut off. The tests list before they delete, since a delete names an address by its number
// in the listing.
std::vector<std::string> Shown(ProfileTypedUrls& key) {
    std::vector<std::string> shown;
    for (const auto& v : key.values()) {
        EXPECT_EQ(v.type, kRegSz);
        EXPECT_EQ(v.data.back(), 0);
        shown.push_back(toUtf8(v.name) + "=" + std::string(v.data.begin(), v.data.end() - 1));
    }
    return shown;
}

struct TypedTest : ::testing::Test {
    TempHome home;
    fs::path first = home.profile("chromium", "Default");
    fs::path second = home.profile("google-chrome", "Profile 2");
    ProfileTypedUrls key{home.system()};

    void SetUp() override {
        WriteHistory(first, {{"http://old.example/", "", 2, 100},
                             {"http://seen.example/", "", 0, 900},
                             {"http://new.example/", "", 1, 500}});
        WriteHistory(second, {{"http://mid.example/", "", 1, 300}, {"http://new.example/", "", 3, 50}});
    }
};

TEST_F(TypedTest, ShowsTypedAddressesNewestFirstOnce) {
    EXPECT_TRUE(key.exists());
    EXPECT_EQ(Shown(key), (std::vector<std::string>{"url1=http://new.example/", "url2=http://mid.example/",
                                                    "url3=http://old.example/"}));
    TempHome empty;
    EXPECT_FALSE(ProfileTypedUrls(empty.system()).exists());
}

TEST_F(TypedTest, DeletingOneByOneKeepsTheNumbersAndTheHistory) {
    Shown(key);
    EXPECT_EQ(key.deleteValue(u"url1"), kErrorSuccess);
    // The numbers do not close up after a delete. A caller that goes through url1, url2 and url3
    // from one listing would otherwise hit the wrong address or miss one.
    EXPECT_EQ(Shown(key), (std::vector<std::string>{"url2=http://mid.example/", "url3=http://old.example/"}));
    // The name of a value is matched without regard to case, so the same name in small letters
    // finds nothing afterwards.
    EXPECT_EQ(key.deleteValue(u"URL3"), kErrorSuccess);
    EXPECT_EQ(key.deleteValue(u"url3"), kErrorFileNotFound);
    EXPECT_EQ(key.deleteValue(u"url9"), kErrorFileNotFound);
    EXPECT_EQ(key.deleteValue(u"MRU"), kErrorFileNotFound);
    EXPECT_EQ(Shown(key), (std::vector<std::string>{"url2=http://mid.example/"}));
    // Both profiles' rows of the address lost their typed count; the rows stay.
    EXPECT_EQ(Query(first / "History", "SELECT url || ' ' || typed_count FROM urls ORDER BY id"),
              (std::vector<std::string>{"http://old.example/ 0", "http://seen.example/ 0", "http://new.example/ 0"}));
    EXPECT_EQ(Query(second / "History", "SELECT url || ' ' || typed_count FROM urls ORDER BY id"),
              (std::vector<std::string>{"http://mid.example/ 1", "http://new.example/ 0"}));
    // Refused: the browser's list is not written through the key.
    EXPECT_EQ(key.setValue({u"url9", kRegSz, {'x', 0}}), 5);
}

TEST_F(TypedTest, ARunningBrowserRefusesTheDeleteWhileOtherProfilesForget) {
    Shown(key);
    // Only the folder of the second browser is locked; the Chromium profile stays free to change.
    testing::LockProfileFolder(second.parent_path(), testing::SelfPid());
    // The address is typed in both profiles. The free one forgets it, the locked one refuses, and
    // the refusal decides the result even though part of the work was done.
    EXPECT_EQ(key.deleteValue(u"url1"), 32) << "in use";
    EXPECT_EQ(Query(first / "History", "SELECT typed_count FROM urls WHERE url = 'http://new.example/'")[0], "0");
    EXPECT_EQ(Query(second / "History", "SELECT typed_count FROM urls WHERE url = 'http://new.example/'")[0], "3");
    // The address stays typed where the browser runs; one that the running
    // browser does not have typed goes.
    EXPECT_EQ(Shown(key), (std::vector<std::string>{"url1=http://mid.example/", "url2=http://old.example/",
                                                    "url3=http://new.example/"}));
    EXPECT_EQ(key.deleteValue(u"url2"), kErrorSuccess);
}

}  // namespace
}  // namespace tervalon::profiles
