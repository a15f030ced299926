// The pop-up scan through the in-memory browser: which windows are closed,
// what a close records, and where the scan goes on after each kind of failure.

#include <gtest/gtest.h>

#include <limits>

#include "blocking/popup_scanner.h"
#include "support/fake_ports.h"
#include "support/scan_host.h"

namespace tervalon {
namespace {

using fake::FakeBrowser;
using fake::FakePorts;

// Members are initialised in the order they are declared: the ports first, then the host built on
// them, then references into both. The references are only shorter names, so setting blockedCount
// changes the very counter that the scanner uses.
struct ScannerTest : ::testing::Test {
    FakePorts fake;
    fake::ScanHost host{fake, fake.browser};
    std::int32_t& blockedCount = host.blocks;
    PopupScanner& scanner = host.scanner;
    FakeBrowser& browser = fake.browser;

    void safe(std::initializer_list<const char16_t*> entries) {
        for (auto e : entries) host.safe.addItem(e);
    }
    std::vector<Text> blocked() const { return host.blocked.items(); }
};

TEST_F(ScannerTest, ClosesPopupsAndLeavesEverythingElse) {
    browser.addPopup(u"http://ads.example/a");
    browser.addTab(u"http://news.example/");
    auto& withMenu = browser.addPopup(u"http://menu.example/");
    withMenu.menuBar = true;
    // Three odd openers follow. An empty value and a null value spare the window, while an object
    // reference makes it a pop-up even if it refers to nothing.
    auto& noOpener = browser.addPopup(u"http://own.example/");
    noOpener.opener = Variant::empty();
    auto& nullOpener = browser.addPopup(u"http://nullref.example/");
    nullOpener.opener = Variant::objectRef(kNullObject);  // a null object reference counts
    auto& nullValue = browser.addPopup(u"http://nullvalue.example/");
    nullValue.opener = Variant::null();
    auto& xml = browser.addPopup(u"http://xml.example/feed");
    xml.html = false;
    auto& noDoc = browser.addPopup(u"http://nodoc.example/");
    noDoc.document = kNullObject;

    scanner.scan();

    EXPECT_EQ(blocked(), (std::vector<Text>{u"http://ads.example/a", u"http://nullref.example/"}));
    EXPECT_EQ(blockedCount, 2);
    EXPECT_EQ(host.count.caption(), u"2 popup ads have been blocked during this session.");
    for (const auto& w : browser.windows) {
        const bool closed = w.url == u"http://ads.example/a" || w.url == u"http://nullref.example/";
        // A window stays in the fake's list after Quit, so its calls can still be counted here.
        EXPECT_EQ(w.quitCalls, closed ? 1 : 0) << toUtf8(w.url);
    }
    // A scan that reaches the end holds on to no window, and the enumerations it opened are closed
    // again.
    EXPECT_FALSE(scanner.currentWindow().has_value());
    EXPECT_EQ(browser.createCalls, 1);
    scanner.scan();
    EXPECT_EQ(browser.createCalls, 1) << "the collection is made once and kept";
    EXPECT_EQ(browser.openEnumerations, 0);
}

TEST_F(ScannerTest, OneCloseBeepsCountsListsAndQuitsInThatOrder) {
    host.beep.setValue(1);
    auto& w = browser.addPopup(u"http://ads.example/");
    scanner.scan();
    std::vector<std::string> order;
    for (const auto& c : fake.log.calls) {
        // The address is read just once here. The safe list is empty, so the only read is the one
        // for the list of blocked addresses.
        if (c.rfind("sound", 0) == 0 || c.rfind("browser.locationUrl", 0) == 0 || c.rfind("browser.quit", 0) == 0)
            order.push_back(c);
    }
    const std::string id = std::to_string(w.id);
    EXPECT_EQ(order, (std::vector<std::string>{"sound.beep 800 25", "browser.locationUrl " + id,
                                               "browser.quit " + id}));
}

TEST_F(ScannerTest, SafeTestMatchesPrefixesWithoutRegardToCase) {
    struct Case {
        std::vector<const char16_t*> entries;
        const char16_t* url;
        bool spared;
    };
    const Case cases[] = {
        {{u"http://ads.example"}, u"http://ads.example/x", true},
        {{u"HTTP://ADS.EXAMPLE"}, u"http://ads.example/x", true},
        {{u"http://ads.example"}, u"HTTP://Ads.Example/x", true},
        {{u"http://ads.example/x/longer"}, u"http://ads.example/x", false},
        {{u"https://ads.example"}, u"http://ads.example/x", false},
        {{u"http://ads.ex"}, u"http://ads.example.net/", true},  // no host boundary
        {{u""}, u"http://anything/", true},                       // the empty entry matches all
        {{u"http://other", u"http://ads"}, u"http://ads.example/", true},
        {{u"http://caf\u00e9"}, u"http://CAF\u00c9.example/", true},
        {{u" http://ads.example"}, u"http://ads.example/", false},  // no trimming
    };
    for (const Case& c : cases) {
        // Fresh ports for each case, so the count starts at zero and only this case's entries and
        // address take part.
        FakePorts f;
        fake::ScanHost h(f, f.browser);
        std::int32_t& n = h.blocks;
        PopupScanner& s = h.scanner;
        for (auto e : c.entries) h.safe.addItem(e);
        f.browser.addPopup(c.url);
        s.scan();
        EXPECT_EQ(n == 0, c.spared) << toUtf8(c.url);
    }
}

TEST_F(ScannerTest, TheFirstMatchEndsTheSearchAndTheAddressIsReadPerEntry) {
    safe({u"http://x", u"http://y", u"http://ads", u"http://z"});
    auto& w = browser.addPopup(u"http://ads.example/");
    scanner.scan();
    // One read each for x and y, which do not match, and a third for the entry that does. The
    // fourth entry is never tried.
    EXPECT_EQ(w.urlReads, 3);
    EXPECT_EQ(w.quitCalls, 0);
}

TEST_F(ScannerTest, AHugeAddressIsComparedWithoutMappingItWholeOrOncePerEntry) {
    for (int i = 0; i < 50; ++i) host.safe.addItem(u"http://safe" + decimal(i) + u".example/");
    // Added last and in capitals, so the 50 others are tried first and the match depends on the
    // comparison ignoring case.
    host.safe.addItem(u"HTTP://ADS.EXAMPLE/");
    const Text huge = u"http://ads.example/" + Text(1 << 20, u'x');
    auto& spared = browser.addPopup(huge);
    auto& closed = browser.addPopup(u"http://other.example/" + Text(1 << 20, u'y'));
    scanner.scan();
    EXPECT_EQ(spared.quitCalls, 0);
    EXPECT_EQ(closed.quitCalls, 1);
    EXPECT_EQ(blocked().size(), 1u);
    EXPECT_EQ(blocked()[0].size(), (1u << 20) + 21) << "the list keeps the whole address";
    EXPECT_LT(fake.app.longestUpperCase, 64u);
}

TEST_F(ScannerTest, SeveralPopupsInOneScanEachGetTheirOwnBeepCountAndLine) {
    host.beep.setValue(1);
    browser.addPopup(u"http://a/");
    browser.addTab(u"http://tab/");
    // The same address again: nothing is merged, so it gets a beep, a count and a line of its own.
    browser.addPopup(u"http://a/");
    scanner.scan();
    EXPECT_EQ(fake.sound.beeps, 2);
    EXPECT_EQ(blocked(), (std::vector<Text>{u"http://a/", u"http://a/"}));
    host.beep.setValue(0);
    scanner.scan();  // still open: blocked again, silently
    EXPECT_EQ(fake.sound.beeps, 2);
    // Both scans found the same two windows, so the count is 2 + 2.
    EXPECT_EQ(blockedCount, 4);
}

TEST_F(ScannerTest, NoWindowsOrAFailingCollectionEndTheScanQuietly) {
    scanner.scan();
    EXPECT_EQ(blockedCount, 0);

    browser.addPopup(u"http://a/");
    FakePorts f;
    fake::ScanHost h(f, f.browser);
    std::int32_t& n = h.blocks;
    PopupScanner& s = h.scanner;
    f.browser.addPopup(u"http://a/");
    f.browser.failing = {"create"};
    s.scan();
    EXPECT_EQ(f.browser.createCalls, 2) << "step 2 tries to create the collection again";
    EXPECT_FALSE(s.shellWindows().has_value());
    EXPECT_EQ(n, 0);
    // The collection can be made from here on. This third attempt succeeds and its result is kept
    // through the failures that follow, which is why the total below is still 3.
    f.browser.failing = {"enumerate"};
    s.scan();
    EXPECT_EQ(n, 0);
    f.browser.failing = {"first"};
    s.scan();
    EXPECT_EQ(n, 0);
    f.browser.failing = {};
    // Neither failure leaves the scanner stuck: the next scan without one closes the pop-up as
    // usual.
    s.scan();
    EXPECT_EQ(n, 1);
    EXPECT_EQ(f.browser.createCalls, 3);
}

TEST_F(ScannerTest, AFailedDocumentReadKeepsTheEarlierWindowsDocument) {
    // The first window is a tab with a plain-text page; the second's document
    // cannot be read, so the tests use the first one's: not HTML, so it stays.
    auto& text = browser.addTab(u"http://text.example/");
    text.html = false;
    // With a document of its own this pop-up would be closed. It is spared only because the text
    // page's document is still the current one.
    auto& broken = browser.addPopup(u"http://broken.example/");
    broken.failing = {"document"};
    scanner.scan();
    EXPECT_EQ(broken.quitCalls, 0);

    // With no document read yet in this scan, the value is empty: the type
    // test fails (counts as passed) and so do the pop-up reads: it is closed.
    FakePorts f;
    fake::ScanHost h(f, f.browser);
    std::int32_t& n = h.blocks;
    PopupScanner& s = h.scanner;
    auto& first = f.browser.addTab(u"http://first.example/");
    // An ordinary tab, which a scan without failures leaves alone. The failed read alone gets it
    // closed.
    first.failing = {"document"};
    s.scan();
    EXPECT_EQ(n, 1);
    EXPECT_EQ(h.blocked.items(), std::vector<Text>{u"http://first.example/"});
}

TEST_F(ScannerTest, FailedReadsInThePopupTestCountAsAPopup) {
    for (const char* call : {"menuBar", "parentWindow", "opener"}) {
        FakePorts f;
        fake::ScanHost h(f, f.browser);
        std::int32_t& n = h.blocks;
        PopupScanner& s = h.scanner;
        // Each failure is put on a tab that would otherwise stay open, so the close can only come
        // from that one failed read.
        auto& tab = f.browser.addTab(u"http://tab.example/");
        tab.failing = {call};
        s.scan();
        EXPECT_EQ(n, 1) << call;
        EXPECT_EQ(tab.quitCalls, 1) << call;
    }
}

TEST_F(ScannerTest, AFailedTypeTestCountsAsPassed) {
    auto& w = browser.addPopup(u"http://a/");
    // The page is not HTML and would be spared if the test gave its answer, so the close shows
    // that the failure counts as a yes.
    w.html = false;
    w.failing = {"isHtml"};
    scanner.scan();
    EXPECT_EQ(w.quitCalls, 1);
}

TEST_F(ScannerTest, AFailedAddressReadSparesWhenThereAreEntriesAndIsUnlistedWithout) {
    auto& w = browser.addPopup(u"http://ads/");
    w.failing = {"locationUrl"};
    // This entry does not match the address. The window is spared because the address cannot be
    // read for the comparison, not because it is on the list.
    safe({u"http://never"});
    scanner.scan();
    EXPECT_EQ(blockedCount, 0);
    EXPECT_EQ(w.quitCalls, 0);

    // With no entries the safe test needs no address. The read now fails only when the blocked
    // address is to be listed, so the window is counted and closed but gets no line.
    host.safe.clear();
    scanner.scan();
    EXPECT_EQ(blockedCount, 1);
    EXPECT_TRUE(blocked().empty());
    EXPECT_EQ(w.quitCalls, 1) << "Quit is still called";
}

TEST_F(ScannerTest, TheCountStopsAtItsLargestValue) {
    // One below the limit: the first close brings the count to 2147483647, and the second must
    // leave it there, as going further would overflow. Both addresses are still listed.
    blockedCount = std::numeric_limits<std::int32_t>::max() - 1;
    browser.addPopup(u"http://a/");
    browser.addPopup(u"http://b/");
    scanner.scan();
    EXPECT_EQ(blockedCount, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(host.count.caption(), u"2147483647 popup ads have been blocked during this session.");
    EXPECT_EQ(blocked().size(), 2u);
}

TEST_F(ScannerTest, FailedBeepAndQuitDoNotStopTheScan) {
    host.beep.setValue(1);
    fake.sound.failing = {"sound.beep"};
    auto& a = browser.addPopup(u"http://a/");
    // The beep fails for both windows and Quit for the first, yet each is counted and listed and
    // the scan moves on.
    a.failing = {"quit"};
    browser.addPopup(u"http://b/");
    scanner.scan();
    EXPECT_EQ(blockedCount, 2);
    EXPECT_EQ(blocked().size(), 2u);
}

TEST_F(ScannerTest, AFailedAdvanceEndsTheScanAndKeepsTheCurrentWindow) {
    auto& a = browser.addPopup(u"http://a/");
    // The failure belongs to the step from this window to the next, so this one is still handled
    // in full and the second is never reached.
    a.failing = {"next"};
    browser.addPopup(u"http://b/");
    scanner.scan();
    EXPECT_EQ(blocked(), std::vector<Text>{u"http://a/"});
    ASSERT_TRUE(scanner.currentWindow().has_value());
    EXPECT_EQ(*scanner.currentWindow(), a.id);
    // The enumeration is closed even when the scan breaks off early.
    EXPECT_EQ(browser.openEnumerations, 0);
}

}  // namespace
}  // namespace tervalon
