// The privacy dialog: listing the URL cache, deleting by the ticked boxes,
// clearing the history and the typed addresses.

#include <gtest/gtest.h>

#include "privacy/frm_privacy.h"
#include "support/fake_privacy.h"

namespace tervalon {
namespace {

using fake::FakeHistoryStore;
using fake::FakeMemory;
using fake::FakePorts;
using fake::FakeUrlCache;

struct Owner : Form {
    explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
};

// The fakes come before owner and privacy because members are built in declaration order and both
// of those are made from them. GoogleTest builds a new fixture for each test, so call logs and
// scripted failures do not carry over from one test to the next, though they do add up across the
// loops inside a test.
struct PrivacyTest : ::testing::Test {
    FakePorts fake;
    FakeUrlCache cache;
    FakeMemory memory;
    FakeHistoryStore history;
    Owner owner{fake.toolkit};
    PrivacyPorts privacy{cache, memory, history};

    void SetUp() override {
        // The spellings are chosen for the cookie rule. "Cookie:user" and "Cookie.js" hold the
        // word with a capital C and fall under box 2, while "cookie-policy" in lower case falls
        // under box 1 with the logo. The last entry has 0 as its second field and must not reach
        // the list, so four of the five are listed.
        cache.entries = {{"http://a.example/logo.png"},
                         {"Cookie:user@example.com/"},
                         {"http://b.example/cookie-policy"},
                         {"http://x.example/Cookie.js"},
                         {"visited: http://hidden/", 0}};
        history.records = {{u"http://a.example/", u"A"}};
        // The key must exist, even without values, because the fake registry answers an open of an
        // unknown key with kErrorFileNotFound.
        fake.registry.keys[kTypedUrlsKey] = {};
    }

    // Opens the dialog, ticks the boxes given (1-based) and presses the button.
    frmPrivacy& run(frmPrivacy& d, std::initializer_list<int> ticked) {
        // The fake toolkit calls this from inside Show, so the ticks and the click happen while
        // the dialog is loaded. The callback keeps a reference to d and stays installed after run
        // returns, so the next modal Show needs a callback of its own first.
        fake.toolkit.onModal = [&, ticked](Form&) {
            CheckBox* boxes[] = {&d.Check1, &d.Check2, &d.Check3, &d.Check4};
            // Boxes are numbered from 1 as on the dialog, so tick 3 is boxes[2]. A number outside
            // 1 to 4 would index past the array.
            for (int i : ticked) boxes[i - 1]->setValue(1);
            d.Command3.click();
        };
        // Show returns after the callback has run. If the dialog is still loaded then, the fake
        // toolkit unloads it as the close box would; tests that go through run expect the button
        // to have closed it already.
        d.Show(ShowMode::Modal, &owner);
        return d;
    }
};

TEST_F(PrivacyTest, OpensBesideTheMainWindowWithEverythingUnticked) {
    // The dialog stands 600 to the right of and 600 below its owner: left 3000 + 600 = 3600 and
    // top 1500 + 600 = 2100.
    owner.placedAt(3000, 1500);
    // The second round shows that ticks and position do not depend on an earlier opening. The
    // history call log is not cleared between the rounds, which is why two creations are expected
    // after the loop.
    for (int opening = 0; opening < 2; ++opening) {
        frmPrivacy d(fake.ports, privacy, owner);
        // This callback only looks and never presses the button, so the form is still loaded when
        // it returns and Show ends it by the close box.
        fake.toolkit.onModal = [&](Form&) {
            EXPECT_EQ(d.top(), 2100);
            EXPECT_EQ(d.left(), 3600);
            for (CheckBox* b : {&d.Check1, &d.Check2, &d.Check3, &d.Check4}) EXPECT_EQ(b->value(), 0);
            EXPECT_FALSE(d.lblWorking.visible());
        };
        d.Show(ShowMode::Modal, &owner);
    }
    EXPECT_EQ(std::count(history.calls.begin(), history.calls.end(), "create"), 2) << "a new history object each time";
    EXPECT_TRUE(cache.deleted.empty()) << "the close box deletes nothing";
}

// An address with "Cookie" in exactly this spelling belongs to the cookie box, and the other
// listed ones belong to the cache box. Ticking both deletes in list order rather than one kind
// after the other, as the third case shows. Box 3 or no box touches no cache entry.
TEST_F(PrivacyTest, TheCaseSensitiveCookieRuleDecidesWhichBoxGoverns) {
    struct Case {
        std::initializer_list<int> ticked;
        std::vector<std::string> deleted;
    };
    const Case cases[] = {
        {{1}, {"http://a.example/logo.png", "http://b.example/cookie-policy"}},
        {{2}, {"Cookie:user@example.com/", "http://x.example/Cookie.js"}},
        {{1, 2},
         {"http://a.example/logo.png", "Cookie:user@example.com/", "http://b.example/cookie-policy",
          "http://x.example/Cookie.js"}},
        {{3}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // Only the record of deletes is reset. The entries themselves stay in the fake cache, so
        // each round can expect four listed entries again, although earlier rounds have deleted
        // some.
        cache.deleted.clear();
        frmPrivacy d(fake.ports, privacy, owner);
        run(d, c.ticked);
        // The markers surround the deletes even when there are none: for box 3 alone the expected
        // record is just "<begin>" and "<end>".
        std::vector<std::string> expected{"<begin>"};
        expected.insert(expected.end(), c.deleted.begin(), c.deleted.end());
        expected.push_back("<end>");
        EXPECT_EQ(cache.deleted, expected) << "the deletes run as one group";
        EXPECT_EQ(d.List1.listCount(), 4) << "entries without the normal bit are never listed";
        EXPECT_FALSE(d.loaded()) << "the dialog closes itself";
        EXPECT_TRUE(memory.live.empty());
        EXPECT_EQ(cache.openHandles, 0);
    }
}

// The listing takes each entry in two steps, a probe and then a fetch, with one pair of calls for
// the first entry and another for those after it. Whichever step fails, the entries listed so far
// stay, and the buffers and the enumeration handle must be given back.
TEST_F(PrivacyTest, EachFailingStepOfTheListingEndsItAndReleasesEverything) {
    struct Case {
        const char* call;
        int at;
        // The number of entries listed before the failure. The "Next" calls begin with the second
        // entry, so the 2nd probeNext is about the third entry and leaves 2 listed, and the 3rd
        // fetchNext is about the fourth and leaves 3.
        int listed;
    };
    for (Case c :
         {Case{"probeFirst", 1, 0}, Case{"fetchFirst", 1, 0}, Case{"probeNext", 2, 2}, Case{"fetchNext", 3, 3}}) {
        // A new cache and a new memory for each case let failAt count calls from 1 again and keep
        // a leak in one case from showing up in another.
        FakeUrlCache k;
        k.entries = cache.entries;
        k.failAt[c.call] = c.at;
        FakeMemory m;
        PrivacyPorts p{k, m, history};
        frmPrivacy d(fake.ports, p, owner);
        // Load without Show gives a usable list box with no modal callback, so the listing can be
        // called directly and its count read while the form is still loaded.
        d.Load();
        d.GetCacheURLList();
        EXPECT_EQ(d.List1.listCount(), c.listed) << c.call;
        EXPECT_TRUE(m.live.empty()) << c.call;
        EXPECT_EQ(k.openHandles, 0) << c.call;
    }
    // Each listed entry takes one allocation, so refusing the n-th leaves n - 1 entries: refusing
    // the 3rd leaves 2. The enumeration is open by the later refusals and still has to be closed.
    for (int refused : {1, 2, 3}) {
        FakeMemory m;
        m.failAllocation = refused;
        PrivacyPorts p{cache, m, history};
        frmPrivacy d(fake.ports, p, owner);
        d.Load();
        d.GetCacheURLList();
        EXPECT_EQ(d.List1.listCount(), refused - 1);
        EXPECT_TRUE(m.live.empty());
        EXPECT_EQ(cache.openHandles, 0);
    }
}

TEST_F(PrivacyTest, TheDeleteHandlerWorksInItsOrder) {
    // One typed address is stored so that the emptied key at the end proves a delete and not just
    // a key that had nothing in it.
    fake.registry.keys[kTypedUrlsKey] = {{u"url1", kRegSz, {'a', 0}}};
    frmPrivacy d(fake.ports, privacy, owner);
    // Cleared after the dialog is built, so that the positions compared below count from the
    // showing of the dialog onwards.
    fake.log.clear();
    run(d, {1, 3, 4});
    const auto& log = fake.log.calls;
    // Gives the position of the first logged call that starts with the prefix. A prefix that is
    // not found gives the size of the log, which is larger than the position of each logged call.
    auto at = [&](const std::string& prefix) {
        return std::find_if(log.begin(), log.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; }) -
               log.begin();
    };
    // The label has to be repainted before the deleting starts, since the handler keeps the thread
    // busy and the user would otherwise not see it until the work is over.
    EXPECT_LT(at("toolkit.refresh lblWorking"), at("registry.open"));
    EXPECT_LT(at("registry.open"), at("toolkit.unload frmPrivacy"));
    EXPECT_TRUE(d.lblWorking.visible());
    EXPECT_TRUE(history.records.empty());
    EXPECT_TRUE(fake.registry.keys[kTypedUrlsKey].empty());
    EXPECT_EQ(history.calls.back(), "setFilter") << "the history is read anew after clearing";
}

// Failures are grouped by place and reason, not by the store they came from. The cache reports a
// sharing violation with another code than the history does, yet both end in one sentence for the
// same profile. Typed addresses have no place and get a sentence of their own.
TEST_F(PrivacyTest, WhatWasLeftIsToldOnceInOneMessage) {
    const Text chromium = u"Chromium (Default)";
    const Text other = u"Chromium (Profile 1)";
    struct Case {
        const char* name;
        std::initializer_list<int> ticked;
        std::vector<CacheEntryLeft> cacheLeft;
        std::map<std::string, HResult> historyFailing;
        std::vector<HistoryPlaceLeft> historyPlaces;
        std::int32_t typedRefusal;  // 0: the typed addresses go
        std::vector<Text> told;     // pieces of the one message; none: no message
    };
    // In "cache and cookies only" the cookie is reported first, yet the message names the cache
    // first, so the order of kinds in a sentence is fixed and does not follow the reports. Each
    // told piece may stop in the middle of a sentence, because it is only searched for within the
    // message.
    const Case cases[] = {
        {"all done", {1, 2, 3, 4}, {}, {}, {}, 0, {}},
        {"a running browser keeps all four",
         {1, 2, 3, 4},
         {{"http://a.example/logo.png", chromium, kErrorSharingViolationCache},
          {"Cookie:user@example.com/", chromium, kErrorSharingViolationCache}},
         {{"clearHistory", kESharingViolation}},
         {{chromium, kESharingViolation}},
         32,
         {u"Tervalon could not delete everything you ticked.",
          u"Not deleted in Chromium (Default): Internet Cache, Internet Cookies and Internet History. The browser "
          u"is running",
          u"Not deleted: Recently Typed URLs. The browser is running", u"Close the browser first"}},
        {"cache and cookies only",
         {1, 2},
         {{"Cookie:user@example.com/", chromium, kErrorSharingViolationCache},
          {"http://a.example/logo.png", chromium, kErrorSharingViolationCache}},
         {},
         {},
         0,
         {u"Not deleted in Chromium (Default): Internet Cache and Internet Cookies. The browser is running"}},
        {"typed addresses alone", {4}, {}, {}, {}, 32, {u"Not deleted: Recently Typed URLs. The browser is running"}},
        {"cookies that could not be kept deleted",
         {2},
         {{"Cookie:user@example.com/", chromium, kErrorFileCorruptCache}},
         {},
         {},
         0,
         {u"Not deleted in Chromium (Default): Internet Cookies. Its files are damaged."}},
        {"one damaged profile among healthy ones",
         {3},
         {},
         {{"clearHistory", kEDatabaseCorrupt}},
         {{other, kEDatabaseCorrupt}},
         0,
         {u"Not deleted in Chromium (Profile 1): Internet History. Its files are damaged."}},
        {"places with different reasons",
         {3},
         {},
         {{"clearHistory", kEAccessDenied}},
         {{chromium, kEAccessDenied}, {other, kESharingViolation}},
         0,
         {u"Not deleted in Chromium (Default): Internet History. Tervalon is not allowed",
          u"Not deleted in Chromium (Profile 1): Internet History. The browser is running"}},
        {"a store that names no place",
         {3},
         {},
         {{"create", static_cast<HResult>(0x80004001)}},
         {},
         0,
         {u"Not deleted: Internet History. Error 0x80004001."}},
        {"left but not ticked is not asked", {1}, {}, {{"clearHistory", kESharingViolation}}, {}, 32, {}},
    };
    for (const Case& c : cases) {
        // What earlier cases deleted or scripted has to be set anew here, because the fakes live
        // as long as the whole test and a successful case empties both the history and the typed
        // addresses.
        cache.leftAtEnd = c.cacheLeft;
        history.records = {{u"http://a.example/", u"A"}};
        history.failing = c.historyFailing;
        history.placesLeft = c.historyPlaces;
        fake.registry.keys[kTypedUrlsKey] = {{u"url1", kRegSz, {'a', 0}}};
        fake.registry.failing.clear();
        // The refusal is given out only while "registry.delete" is in the failing set, so both
        // have to be set. The set is cleared just above, so a case with 0 does not inherit the
        // refusal of the one before.
        if (c.typedRefusal != 0) {
            fake.registry.failing.insert("registry.delete");
            fake.registry.deleteRefusal = c.typedRefusal;
        }
        fake.toolkit.msgBoxes.clear();
        frmPrivacy d(fake.ports, privacy, owner);
        run(d, c.ticked);
        EXPECT_FALSE(d.loaded()) << c.name;
        if (c.told.empty()) {
            EXPECT_TRUE(fake.toolkit.msgBoxes.empty()) << c.name << ": a clean that did all it was asked is silent";
            continue;
        }
        // An assertion that ends the test, because the lines below read element 0 and would reach
        // into an empty list.
        ASSERT_EQ(fake.toolkit.msgBoxes.size(), 1u) << c.name;
        const Text& told = fake.toolkit.msgBoxes[0].prompt;
        EXPECT_EQ(fake.toolkit.msgBoxes[0].title, u"Internet Privacy");
        for (const Text& piece : c.told) EXPECT_NE(told.find(piece), Text::npos) << c.name << ":\n" << toUtf8(told);
    }
}

TEST_F(PrivacyTest, AStoreThatCouldNotBeReadAtLoadIsTriedAgainWhenClearing) {
    history.failing["create"] = kESharingViolation;
    frmPrivacy d(fake.ports, privacy, owner);
    // The run helper does not fit here: the failure has to hold while the dialog loads and be
    // lifted before the button is pressed, which only a callback of its own can do.
    fake.toolkit.onModal = [&](Form&) {
        EXPECT_TRUE(fake.toolkit.msgBoxes.empty()) << "nothing is told before anything is asked";
        history.failing.clear();
        d.Check3.setValue(1);
        d.Command3.click();
    };
    d.Show(ShowMode::Modal, &owner);
    EXPECT_TRUE(history.records.empty());
    EXPECT_TRUE(fake.toolkit.msgBoxes.empty());
    // The first creation is the one that failed at load, the second is the new attempt made by the
    // delete handler.
    EXPECT_EQ(std::count(history.calls.begin(), history.calls.end(), "create"), 2);
}

// Running browsers that delete their own traces: asked for the ticked kinds
// before the stores work, waited for after them, and what they left told in
// the same one message as the stores' failures.
struct ScriptedRunningBrowsers : RunningBrowsers {
    std::vector<std::vector<TraceKind>> asked;
    int waited = 0;
    std::vector<TracesLeft> left;
    // Points at the log the fake toolkit writes to, so that the start and the finish can be placed
    // among the toolkit's calls. Left null, nothing is logged.
    std::vector<std::string>* log = nullptr;
    const FakeUrlCache* cache = nullptr;
    bool askedBeforeTheCache = false;  // so that the cache leaves their profiles alone
    void startDeleting(const std::vector<TraceKind>& kinds) override {
        asked.push_back(kinds);
        // The cache records "<begin>" as its group of deletes opens, so an empty record means that
        // the group has not started yet. Without a cache to look at, the answer is false.
        askedBeforeTheCache = cache && cache->deleted.empty();
        if (log) log->push_back("running.start");
    }
    std::vector<TracesLeft> finishDeleting() override {
        ++waited;
        if (log) log->push_back("running.finish");
        return left;
    }
};

// The browsers are asked once per press with the kinds in box order, and waited for once, even
// when nothing is ticked and the list is empty. What they leave behind is joined with what the
// stores left, and places differing in name get separate sentences in the same message.
TEST_F(PrivacyTest, RunningBrowsersAreAskedForTheTickedKindsAndWhatTheyLeftIsTold) {
    const Text firefox = u"Firefox (default-esr)";
    struct Case {
        const char* name;
        std::initializer_list<int> ticked;
        std::vector<TraceKind> asked;
        std::vector<TracesLeft> left;
        std::vector<CacheEntryLeft> cacheLeft;
        std::vector<Text> told;  // pieces of the one message; none: no message
    };
    const Case cases[] = {
        {"all deleted by the browser",
         {1, 2, 3, 4},
         {TraceKind::Cache, TraceKind::Cookies, TraceKind::History, TraceKind::TypedUrls},
         {},
         {},
         {}},
        {"typed addresses alone", {4}, {TraceKind::TypedUrls}, {}, {}, {}},
        {"cache and history", {1, 3}, {TraceKind::Cache, TraceKind::History}, {}, {}, {}},
        {"nothing ticked", {}, {}, {}, {}, {}},
        {"the browser did not answer",
         {2, 3},
         {TraceKind::Cookies, TraceKind::History},
         {{TraceKind::Cookies, firefox, kErrorBrowserNoAnswer}, {TraceKind::History, firefox, kErrorBrowserNoAnswer}},
         {},
         {u"Tervalon could not delete everything you ticked.",
          u"Not deleted in Firefox (default-esr): Internet Cookies and Internet History. The browser did not "
          u"answer in time."}},
        {"the browser refused one kind, a closed one kept another",
         {1, 3},
         {TraceKind::Cache, TraceKind::History},
         {{TraceKind::History, firefox, kErrorBrowserRefused}},
         {{"http://a.example/logo.png", u"Chromium (Default)", kErrorSharingViolationCache}},
         {u"Not deleted in Chromium (Default): Internet Cache. The browser is running",
          u"Not deleted in Firefox (default-esr): Internet History. The browser could not delete them."}},
    };
    for (const Case& c : cases) {
        ScriptedRunningBrowsers running;
        running.left = c.left;
        running.log = &fake.log.calls;
        running.cache = &cache;
        // The record must be empty before the dialog runs, or the deletes of the previous case
        // would make askedBeforeTheCache false.
        cache.deleted.clear();
        cache.leftAtEnd = c.cacheLeft;
        history.records = {{u"http://a.example/", u"A"}};
        fake.toolkit.msgBoxes.clear();
        fake.log.clear();
        // The fourth port replaces the running browsers, which the other tests leave at their
        // default by passing three ports.
        PrivacyPorts withRunning{cache, memory, history, running};
        frmPrivacy d(fake.ports, withRunning, owner);
        run(d, c.ticked);
        // Ends the test on a wrong count, since asked[0] is read next. For "nothing ticked" this
        // one request holds an empty list of kinds.
        ASSERT_EQ(running.asked.size(), 1u) << c.name;
        EXPECT_EQ(running.asked[0], c.asked) << c.name;
        EXPECT_EQ(running.waited, 1) << c.name;
        EXPECT_TRUE(running.askedBeforeTheCache) << c.name;
        const auto& log = fake.log.calls;
        const auto at = [&](const std::string& prefix) {
            return std::find_if(log.begin(), log.end(), [&](const auto& s) { return s.rfind(prefix, 0) == 0; }) -
                   log.begin();
        };
        EXPECT_LT(at("running.start"), at("running.finish")) << c.name;
        EXPECT_LT(at("running.finish"), at("toolkit.unload frmPrivacy")) << c.name << ": waited for before closing";
        if (c.told.empty()) {
            EXPECT_TRUE(fake.toolkit.msgBoxes.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(fake.toolkit.msgBoxes.size(), 1u) << c.name;
        const Text& told = fake.toolkit.msgBoxes[0].prompt;
        for (const Text& piece : c.told) EXPECT_NE(told.find(piece), Text::npos) << c.name << ":\n" << toUtf8(told);
    }
}

// There are 13 places, 12 browsers and one long name. Browsers 0 to 7 are the 8 that are named,
// and the remaining 13 - 8 = 5 are only counted. A name of 500 characters must not push the
// message to 2000 or more.
TEST(CleanReport, ManyPlacesAreCountedAndLongNamesCut) {
    CleanReport report;
    for (int i = 0; i < 12; ++i) report.left(TraceKind::Cache, u"Browser " + decimal(i), 32);
    report.left(TraceKind::Cookies, Text(500, u'x'), 5);
    const Text told = report.message();
    EXPECT_NE(told.find(u"Not deleted in Browser 7: Internet Cache."), Text::npos);
    EXPECT_EQ(told.find(u"Browser 8:"), Text::npos);
    EXPECT_NE(told.find(u"The same happened in 5 more places."), Text::npos);
    EXPECT_LT(told.size(), 2000u);
}

}  // namespace
}  // namespace tervalon
