// Cleaning a browser that runs: the privacy dialog over the real stores, with
// the companion's requests scripted. A running browser whose own companion is
// connected is asked to delete each ticked kind, and the stores leave its
// files alone; one without it (or with only another browser's) is refused as
// before; a refusal, a silence or a request that could not be sent is told.

#include "platform/profiles/running_profiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/profiles/heap_memory.h"
#include "platform/profiles/profile_history_store.h"
#include "platform/profiles/profile_typed_urls.h"
#include "platform/profiles/profile_url_cache.h"
#include "privacy/frm_privacy.h"
#include "support/fake_privacy.h"
#include "test_profiles.h"

namespace tervalon::profiles {
namespace {

namespace fs = std::filesystem;
using Outcome = BrowserDataRequests::Outcome;
using testing::CookieRow;
using testing::Count;
using testing::HttpKey;
using testing::TempHome;
using testing::UrlRow;

// The id that companion() gives a Chromium connection and that the several-profiles test writes
// into the preferences files. Both uses have to agree, or no profile there would count as the
// companion's own.
constexpr const char* kExtensionId = "ffdnekliahinfognjkighfcfgjkbfhag";

// The companion's side, scripted: who is connected, and how each kind's
// request ends.
struct ScriptedRequests : BrowserDataRequests {
    std::vector<Connection> connected;
    std::map<TraceKind, Outcome> outcomes;  // Deleted when not named
    // When true, request() hands out no tickets, but the attempt still lands in asked.
    bool unsendable = false;
    std::vector<std::pair<long, TraceKind>> asked;
    std::vector<std::chrono::steady_clock::time_point> deadlines;
    // Remembers which kind each ticket stands for, so that await() can look its outcome up.
    // Nothing is erased, so size() + 1 stays unique over several cleans in one test: the first
    // request gets ticket 1, the fourth gets 4.
    std::map<Ticket, TraceKind> kinds;

    std::vector<Connection> connections() override { return connected; }
    std::vector<Ticket> request(long browserPid, TraceKind kind) override {
        asked.emplace_back(browserPid, kind);
        if (unsendable) return {};
        const Ticket ticket = kinds.size() + 1;
        kinds[ticket] = kind;
        return {ticket};
    }
    // Answers at once instead of waiting, with one outcome per ticket in the order of the tickets.
    // A ticket that request() never gave out makes kinds.at throw.
    std::vector<Outcome> await(const std::vector<Ticket>& tickets,
                               std::chrono::steady_clock::time_point deadline) override {
        deadlines.push_back(deadline);
        std::vector<Outcome> result;
        for (const Ticket t : tickets) {
            const auto it = outcomes.find(kinds.at(t));
            result.push_back(it == outcomes.end() ? Outcome::Deleted : it->second);
        }
        return result;
    }
};

struct Owner : Form {
    explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
};

// The fixture's one home, with a profile filled by SetUp. The order of the fields matters:
// userData and profile are initialised from home, so home has to stand before them.
struct RunningTest : ::testing::Test {
    TempHome home;
    fs::path userData = home.userDataDir();
    fs::path profile = home.profile();
    // The pid that the tests give both to the profile's lock and to the companion, so that the two
    // match; self + 1 plays another process.
    long self = testing::SelfPid();
    ScriptedRequests requests;

    void SetUp() override {
        testing::WriteHistory(profile, {{"http://a.example/", "A", 1, 1}, {"http://b.example/", "B", 0, 2}});
        testing::WriteCookies(profile, {{".a.example", "id", "/"}});
        // Hash 1 yields the file name 0000000000000001_0, the one untouched() looks for.
        testing::WriteCacheEntry(profile / "Cache" / "Cache_Data", 1, HttpKey("http://a.example/logo.png"));
    }

    BrowserDataRequests::Connection companion(long pid, BrowserFamily family = BrowserFamily::Chromium) const {
        return {pid, family, family == BrowserFamily::Chromium ? kExtensionId : "companion@tervalon.example.org"};
    }

    // The dialog over the real stores: ticks the boxes given (1-based),
    // presses the button, and gives the one message it showed, if any.
    std::optional<std::string> clean(std::initializer_list<int> ticked) {
        // Declared ahead of the two stores that get its address, so it is destroyed after them.
        // All objects here are new for each call; only requests and the files carry over from one
        // clean to the next.
        RunningProfiles running(home.system(), requests);
        ProfileUrlCache cache(home.system(), &running);
        ProfileHistoryStore history(home.system(), &running);
        HeapMemory memory;
        fake::FakePorts f;
        f.registry.keys[kTypedUrlsKey] = {};
        Owner owner(f.toolkit);
        frmPrivacy d(f.ports, {cache, memory, history, running}, owner);
        // The hook has to be in place before Show, because the ticking and the click happen while
        // the dialog is modal.
        f.toolkit.onModal = [&](Form&) {
            // The order gives the numbers that clean() takes: 1 is the cache, 2 the cookies, 3 the
            // history and 4 the typed addresses.
            CheckBox* boxes[] = {&d.Check1, &d.Check2, &d.Check3, &d.Check4};
            for (int i : ticked) boxes[i - 1]->setValue(1);
            d.Command3.click();
        };
        d.Show(ShowMode::Modal, &owner);
        EXPECT_LE(f.toolkit.msgBoxes.size(), 1u);
        if (f.toolkit.msgBoxes.empty()) return std::nullopt;
        return toUtf8(f.toolkit.msgBoxes[0].prompt);
    }

    // Whether the profile's files still hold all they held.
    bool untouched() const {
        return Count(profile / "History", "urls") == 2 && Count(profile / "Cookies", "cookies") == 1 &&
               fs::exists(profile / "Cache" / "Cache_Data" / "0000000000000001_0");
    }
};

TEST_F(RunningTest, ABrowserWithItsCompanionDeletesEachTickedKindItselfAndTheFilesAreLeftToIt) {
    testing::LockProfileFolder(userData, self);
    requests.connected = {companion(self)};
    // No outcome is scripted, so each request ends as Deleted, and full success shows no message.
    const auto told = clean({1, 2, 3});
    EXPECT_FALSE(told) << *told;
    EXPECT_EQ(requests.asked, (std::vector<std::pair<long, TraceKind>>{
                                  {self, TraceKind::Cache}, {self, TraceKind::Cookies}, {self, TraceKind::History}}));
    EXPECT_TRUE(untouched()) << "the running browser writes its own copy back: the stores leave its files alone";
    // One deadline for three kinds: the requests are all sent first and then awaited together, so
    // the patience is not spent once per kind.
    ASSERT_EQ(requests.deadlines.size(), 1u);
    EXPECT_GT(requests.deadlines[0], std::chrono::steady_clock::now()) << "the wait has a deadline, not past yet";
    // This now() is read after the clean, so even a deadline set to the full patience at the start
    // of the wait lies below the sum.
    EXPECT_LT(requests.deadlines[0], std::chrono::steady_clock::now() + RunningProfiles::kPatience);

    // The script belongs to the fixture and keeps the three earlier requests, which would spoil
    // the next comparison.
    requests.asked.clear();
    EXPECT_FALSE(clean({4}));
    EXPECT_EQ(requests.asked, (std::vector<std::pair<long, TraceKind>>{{self, TraceKind::TypedUrls}}));
}

TEST_F(RunningTest, ARunningBrowserWithoutItsOwnCompanionIsRefusedAsBefore) {
    testing::LockProfileFolder(userData, self);
    struct Case {
        const char* name;
        std::vector<BrowserDataRequests::Connection> connected;
    };
    // Each case misses in one way: no connection, the right family with a wrong pid, and the right
    // pid with a wrong family. Pid and family must both fit before anything is asked.
    const Case cases[] = {
        {"no companion connected", {}},
        {"only the companion of another browser process", {companion(self + 1)}},
        {"a Firefox companion of the same process", {companion(self, BrowserFamily::Firefox)}},
    };
    for (const Case& c : cases) {
        requests.connected = c.connected;
        requests.asked.clear();
        const auto told = clean({1, 2, 3});
        EXPECT_TRUE(requests.asked.empty()) << c.name << ": never a guessed companion";
        // An assertion rather than an expectation, since told is dereferenced right after.
        ASSERT_TRUE(told) << c.name;
        EXPECT_NE(told->find("Not deleted in Chromium (Default): Internet Cache, Internet Cookies and Internet "
                             "History. The browser is running or another program is using its files. Close the "
                             "browser first, then try again."),
                  std::string::npos)
            << c.name << ": " << *told;
        EXPECT_TRUE(untouched()) << c.name;
    }
}

TEST_F(RunningTest, WhatTheBrowserDidNotDeleteIsToldKindByKind) {
    testing::LockProfileFolder(userData, self);
    requests.connected = {companion(self)};
    struct Case {
        const char* name;
        std::map<TraceKind, Outcome> outcomes;
        bool unsendable;
        const char* told;
    };
    // Kinds without a scripted outcome are deleted and so must be missing from the message: in the
    // first case the cache is not listed. Requests that could not be sent are told in the same
    // words as a refusal.
    const Case cases[] = {
        {"no answer in time",
         {{TraceKind::Cookies, Outcome::NoAnswer}, {TraceKind::History, Outcome::NoAnswer}},
         false,
         "Not deleted in Chromium (Default): Internet Cookies and Internet History. The browser did not answer in "
         "time."},
        {"refused",
         {{TraceKind::Cache, Outcome::Refused}},
         false,
         "Not deleted in Chromium (Default): Internet Cache. The browser could not delete them."},
        {"the requests could not be sent",
         {},
         true,
         "Not deleted in Chromium (Default): Internet Cache, Internet Cookies and Internet History. The browser "
         "could not delete them."},
    };
    for (const Case& c : cases) {
        requests.outcomes = c.outcomes;
        requests.unsendable = c.unsendable;
        const auto told = clean({1, 2, 3});
        ASSERT_TRUE(told) << c.name << ": a failure is never a silent success";
        EXPECT_NE(told->find(c.told), std::string::npos) << c.name << ": " << *told;
        // Searches again from one character past the first hit, so a second paragraph about a
        // profile would fail the test.
        EXPECT_EQ(told->find("Not deleted in", told->find("Not deleted in") + 1), std::string::npos)
            << c.name << ": " << *told;
    }
}

TEST_F(RunningTest, OfSeveralProfilesOnlyThoseWhoseSettingsNameTheCompanionAreItsOwn) {
    const fs::path other = home.profile("chromium", "Profile 1");
    testing::WriteHistory(other, {{"http://c.example/", "C", 0, 3}});
    testing::LockProfileFolder(userData, self);
    requests.connected = {companion(self)};
    // Only Default names the companion at this point. The temporary stream closes at the end of
    // the statement, so the file is complete before the clean reads it.
    std::ofstream(profile / "Secure Preferences")
        << R"({"extensions":{"settings":{")" << kExtensionId << R"(":{"path":"/opt/companion"}}}})";
    auto told = clean({3});
    ASSERT_TRUE(told);
    EXPECT_EQ(told->find("(Default)"), std::string::npos) << *told;
    EXPECT_NE(told->find("Not deleted in Chromium (Profile 1): Internet History. The browser is running"),
              std::string::npos)
        << *told;
    EXPECT_EQ(Count(other / "History", "urls"), 1);

    // Both name it but one connection: which profile it serves cannot be told.
    std::ofstream(other / "Preferences") << R"({"extensions":{"pinned_extensions":[")" << kExtensionId << R"("]}})";
    told = clean({3});
    ASSERT_TRUE(told);
    EXPECT_NE(told->find("Not deleted in Chromium (Default): Internet History. The browser is running"),
              std::string::npos)
        << *told;
}

TEST_F(RunningTest, AFirefoxProfileIsMatchedByItsLock) {
    // Removes the Chromium profile made by the fixture, so its files play no part and the requests
    // can only stem from the Firefox profile.
    fs::remove_all(userData);
    const fs::path firefox = testing::FirefoxProfile(home);
    testing::WriteFirefoxPlaces(firefox, {{"http://a.example/", "A", 1, 1}});
    testing::LockFirefoxProfile(firefox, self);
    requests.connected = {companion(self, BrowserFamily::Firefox)};
    EXPECT_FALSE(clean({1, 4}));
    EXPECT_EQ(requests.asked,
              (std::vector<std::pair<long, TraceKind>>{{self, TraceKind::Cache}, {self, TraceKind::TypedUrls}}));
    EXPECT_EQ(Count(firefox / "places.sqlite", "moz_places"), 1);
}

TEST_F(RunningTest, TheHistoryTakesTheTypedAddressesWithIt) {
    testing::LockProfileFolder(userData, self);
    requests.connected = {companion(self)};
    requests.outcomes = {{TraceKind::History, Outcome::NoAnswer}};
    // Boxes 3 and 4 together send a single History request, whose outcome then counts for both
    // kinds. The cookies succeed and are therefore not in the message.
    const auto told = clean({2, 3, 4});
    EXPECT_EQ(requests.asked,
              (std::vector<std::pair<long, TraceKind>>{{self, TraceKind::Cookies}, {self, TraceKind::History}}))
        << "no search for typed addresses in a history being emptied";
    ASSERT_TRUE(told);
    EXPECT_NE(told->find("Not deleted in Chromium (Default): Internet History and Recently Typed URLs. The browser "
                         "did not answer in time."),
              std::string::npos)
        << *told;
}

TEST_F(RunningTest, TheTypedAddressesOfABrowserDeletingItsOwnAreLeftOutOfTheKey) {
    testing::LockProfileFolder(userData, self);
    requests.connected = {companion(self)};
    RunningProfiles running(home.system(), requests);
    ProfileTypedUrls key(home.system(), &running);
    EXPECT_EQ(key.values().size(), 1u) << "a.example was typed";
    // From here until finishDeleting() the typed addresses count as the browser's own business,
    // which is why the key shows none of them.
    running.startDeleting({TraceKind::TypedUrls});
    EXPECT_TRUE(key.values().empty()) << "its browser deletes them: nothing here to refuse";
    EXPECT_TRUE(running.finishDeleting().empty());
    // The scripted browser deletes nothing on disk, so the address is visible again as soon as the
    // clean has ended.
    EXPECT_EQ(key.values().size(), 1u) << "only while the clean is under way";
}

}  // namespace
}  // namespace tervalon::profiles
