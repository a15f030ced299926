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

struct PrivacyTest : ::testing::Test {
    FakePorts fake;
    FakeUrlCache cache;
    FakeMemory memory;
    FakeHistoryStore history;
    Owner owner{fake.toolkit};
    PrivacyPorts privacy{cache, memory, history};

    void SetUp() override {
        cache.entries = {{"http://a.example/logo.png"},
                         {"Cookie:user@example.com/"},
                         {"http://b.example/cookie-policy"},
                         {"http://x.example/Cookie.js"},
                         {"visited: http://hidden/", 0}};
        history.records = {{u"http://a.example/", u"A"}};
        fake.registry.keys[kTypedUrlsKey] = {};
    }

    // Opens the dialog, ticks the boxes given (1-based) and presses the button.
    frmPrivacy& run(frmPrivacy& d, std::initializer_list<int> ticked) {
        fake.toolkit.onModal = [&, ticked](Form&) {
            CheckBox* boxes[] = {&d.Check1, &d.Check2, &d.Check3, &d.Check4};
            for (int i : ticked) boxes[i - 1]->setValue(1);
            d.Command3.click();
        };
        d.Show(ShowMode::Modal, &owner);
        return d;
    }
};

TEST_F(PrivacyTest, OpensBesideTheMainWindowWithEverythingUnticked) {
    owner.placedAt(3000, 1500);
    for (int opening = 0; opening < 2; ++opening) {
        frmPrivacy d(fake.ports, privacy, owner);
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
        cache.deleted.clear();
        frmPrivacy d(fake.ports, privacy, owner);
        run(d, c.ticked);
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

TEST_F(PrivacyTest, EachFailingStepOfTheListingEndsItAndReleasesEverything) {
    struct Case {
        const char* call;
        int at;
        int listed;
    };
    for (Case c : {Case{"probeFirst", 1, 0}, Case{"fetchFirst", 1, 0}, Case{"probeNext", 2, 2},
                   Case{"fetchNext", 3, 3}}) {
        FakeUrlCache k;
        k.entries = cache.entries;
        k.failAt[c.call] = c.at;
        FakeMemory m;
        PrivacyPorts p{k, m, history};
        frmPrivacy d(fake.ports, p, owner);
        d.Load();
        d.GetCacheURLList();
        EXPECT_EQ(d.List1.listCount(), c.listed) << c.call;
        EXPECT_TRUE(m.live.empty()) << c.call;
        EXPECT_EQ(k.openHandles, 0) << c.call;
    }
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
    fake.registry.keys[kTypedUrlsKey] = {{u"url1", kRegSz, {'a', 0}}};
    frmPrivacy d(fake.ports, privacy, owner);
    fake.log.clear();
    run(d, {1, 3, 4});
    const auto& log = fake.log.calls;
    auto at = [&](const std::string& prefix) {
        return std::find_if(log.begin(), log.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; }) -
               log.begin();
    };
    EXPECT_LT(at("toolkit.refresh lblWorking"), at("registry.open"));
    EXPECT_LT(at("registry.open"), at("toolkit.unload frmPrivacy"));
    EXPECT_TRUE(d.lblWorking.visible());
    EXPECT_TRUE(history.records.empty());
    EXPECT_TRUE(fake.registry.keys[kTypedUrlsKey].empty());
    EXPECT_EQ(history.calls.back(), "setFilter") << "the history is read anew after clearing";
}

TEST_F(PrivacyTest, HistoryErrorsAreReportedInPlainWordsAndTheRestGoesOn) {
    history.failing["create"] = kESharingViolation;
    frmPrivacy d(fake.ports, privacy, owner);
    run(d, {1, 3});
    ASSERT_EQ(fake.toolkit.msgBoxes.size(), 2u) << "once at load, once when clearing";
    EXPECT_NE(fake.toolkit.msgBoxes[0].prompt.find(u"could not read"), Text::npos);
    EXPECT_NE(fake.toolkit.msgBoxes[1].prompt.find(u"could not clear"), Text::npos);
    EXPECT_NE(fake.toolkit.msgBoxes[1].prompt.find(u"Close the browser"), Text::npos);
    EXPECT_EQ(cache.deleted.size(), 4u);
    EXPECT_FALSE(d.loaded());

    history.failing = {{"clearHistory", kEDatabaseCorrupt}};
    fake.toolkit.msgBoxes.clear();
    frmPrivacy again(fake.ports, privacy, owner);
    run(again, {3});
    ASSERT_EQ(fake.toolkit.msgBoxes.size(), 1u);
    EXPECT_NE(fake.toolkit.msgBoxes[0].prompt.find(u"damaged"), Text::npos);
}

}  // namespace
}  // namespace tervalon
