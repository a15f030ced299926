// The browser layer against a real headless Chromium, driven tick by tick
// through the real pop-up scanner.
//
// What Chromium 156 does here (headless, checked by WindowsOfOpenedPages
// below): a page opened by window.open with window features gets a window
// id of its own from Browser.getWindowForTarget, while window.open without
// features opens a tab that shares its opener's window id. Pages the user
// (or a DevTools client) creates have no openerId at all.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "blocking/popup_scanner.h"
#include "platform/linux/chromium/chromium_automation.h"
#include "real_chromium.h"
#include "support/fake_ports.h"
#include "support/scan_host.h"
#include "test_servers.h"

namespace tervalon::linux_layer {
namespace {

using testing::Eventually;
using testing::PageServer;
using testing::RealChromium;

const std::string kHtml = "<!doctype html><title>t</title><p>page</p>";

class RealBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(testing::kChromiumPath)) GTEST_SKIP() << "no Chromium installed";
        char pattern[] = "/tmp/tervalon-cdp-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        userData_ = root_ / "profile";
        browser_ = std::make_unique<RealChromium>(userData_);
        ASSERT_TRUE(browser_->started()) << "Chromium's DevTools endpoint did not come up";
        opener_ = browser_->createTarget(pages_.url("/opener.html"));
        ASSERT_TRUE(Eventually([&] { return browser_->loaded(opener_); })) << browser_->describe();
    }
    void TearDown() override {
        browser_.reset();
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }

    // Opens a page from the opener page as its script would.
    void open(const std::string& path, const std::string& features) {
        ASSERT_TRUE(browser_->openFrom(opener_, pages_.url(path), features));
    }
    std::string waitForPage(const std::string& path) {
        std::optional<testing::TargetSeen> page;
        EXPECT_TRUE(Eventually([&] { return (page = browser_->findPage(pages_.url(path))).has_value(); }))
            << path << " never opened; " << browser_->describe();
        return page ? page->id : std::string();
    }
    bool isOpen(const std::string& path) { return browser_->findPage(pages_.url(path)).has_value(); }

    PageServer pages_{{{"/opener.html", {"text/html", kHtml}},
                       {"/popup.html", {"text/html", kHtml}},
                       {"/second-popup.html", {"text/html", kHtml}},
                       {"/tab.html", {"text/html", kHtml}},
                       {"/user.html", {"text/html", kHtml}},
                       {"/feed.xml", {"application/xml", "<?xml version=\"1.0\"?><feed/>"}}}};
    std::filesystem::path root_;
    std::filesystem::path userData_;
    std::unique_ptr<RealChromium> browser_;
    std::string opener_;
};

TEST_F(RealBrowserTest, WindowsOfOpenedPages) {
    open("/popup.html", "width=300,height=200");
    open("/tab.html", "");
    const std::string popup = waitForPage("/popup.html");
    const std::string tab = waitForPage("/tab.html");
    const auto openerWindow = browser_->windowOf(opener_);
    const auto popupWindow = browser_->windowOf(popup);
    const auto tabWindow = browser_->windowOf(tab);
    ASSERT_TRUE(openerWindow && popupWindow && tabWindow);
    EXPECT_NE(*popupWindow, *openerWindow) << "a pop-up window has a window of its own";
    EXPECT_EQ(*tabWindow, *openerWindow) << "a tab opened by script shares its opener's window";
    std::printf("windows: opener %lld, pop-up %lld, tab %lld\n", static_cast<long long>(*openerWindow),
                static_cast<long long>(*popupWindow), static_cast<long long>(*tabWindow));
}

class ScannedBrowserTest : public RealBrowserTest {
protected:
    void SetUp() override {
        RealBrowserTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        layer_ = std::make_unique<ChromiumAutomation>([dir = userData_] { return std::vector{dir}; },
                                                      testing::kLayerTimeout);
        host_ = std::make_unique<fake::ScanHost>(fake_, *layer_);
    }
    // Scans at the program's pace until the count reaches `count` (a few
    // scans at most, for the events to arrive).
    void scanUntilBlocked(int count) {
        for (int i = 0; i < 30 && host_->blocks < count; ++i) {
            host_->scanner.scan();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void scanTimes(int n) {
        for (int i = 0; i < n; ++i) {
            host_->scanner.scan();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    fake::FakePorts fake_;
    std::unique_ptr<ChromiumAutomation> layer_;
    std::unique_ptr<fake::ScanHost> host_;
};

TEST_F(ScannedBrowserTest, ClosesPopupWindowsAndLeavesTabsUserPagesAndXml) {
    scanTimes(2);  // the pages that are there before any pop-up
    EXPECT_EQ(host_->blocks, 0);

    const std::string user = browser_->createTarget(pages_.url("/user.html"));
    open("/tab.html", "");
    open("/feed.xml", "width=300,height=200");
    waitForPage("/user.html");
    waitForPage("/tab.html");
    waitForPage("/feed.xml");
    open("/popup.html", "width=300,height=200");
    waitForPage("/popup.html");

    scanUntilBlocked(1);
    EXPECT_EQ(host_->blocked.items(), std::vector<Text>{fromUtf8(pages_.url("/popup.html"))});
    EXPECT_EQ(host_->count.caption(), u"1 popup ads have been blocked during this session.");
    EXPECT_TRUE(Eventually([&] { return !isOpen("/popup.html"); })) << "the pop-up window is closed";

    scanTimes(3);
    EXPECT_EQ(host_->blocks, 1);
    for (const char* path : {"/opener.html", "/tab.html", "/user.html", "/feed.xml"})
        EXPECT_TRUE(isOpen(path)) << path << " stays open";
}

TEST_F(ScannedBrowserTest, SparesPopupsOnASafeSiteInAnyLetterCase) {
    const std::string safe = "HTTP://127.0.0.1:" + std::to_string(pages_.port()) + "/SECOND";
    host_->safe.addItem(fromUtf8(safe));
    open("/second-popup.html", "width=300,height=200");
    open("/popup.html", "width=300,height=200");
    waitForPage("/second-popup.html");
    waitForPage("/popup.html");
    scanUntilBlocked(1);
    scanTimes(2);
    EXPECT_EQ(host_->blocked.items(), std::vector<Text>{fromUtf8(pages_.url("/popup.html"))});
    EXPECT_TRUE(isOpen("/second-popup.html"));
}

TEST_F(ScannedBrowserTest, AKilledBrowserFailsCallsAndARestartedOneIsWatchedAgain) {
    scanTimes(1);
    browser_->kill();
    scanTimes(2);  // returns: the calls fail instead of waiting on a dead peer
    EXPECT_EQ(host_->blocks, 0);

    // The stale DevToolsActivePort is replaced by the new browser's.
    browser_ = std::make_unique<RealChromium>(userData_);
    ASSERT_TRUE(browser_->started());
    opener_ = browser_->createTarget(pages_.url("/opener.html"));
    ASSERT_TRUE(Eventually([&] { return browser_->loaded(opener_); })) << browser_->describe();
    open("/popup.html", "width=300,height=200");
    waitForPage("/popup.html");
    // Reconnection waits out a pause after the failed attempts.
    for (int i = 0; i < 100 && host_->blocks < 1; ++i) {
        host_->scanner.scan();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(host_->blocks, 1);
    EXPECT_TRUE(Eventually([&] { return !isOpen("/popup.html"); }));
}

}  // namespace
}  // namespace tervalon::linux_layer
