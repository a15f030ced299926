// The program's main window with the real browser layer in a real headless
// Chromium (the other ports in memory), driven tick by tick through its scan
// timer, as the running program is.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "app/tervalon.h"
#include "platform/linux/chromium/chromium_automation.h"
#include "real_chromium.h"
#include "support/fake_ports.h"
#include "test_servers.h"

namespace tervalon::linux_layer {
namespace {

using testing::Eventually;
using testing::PageServer;
using testing::RealChromium;

const std::string kHtml = "<!doctype html><title>t</title><p>page</p>";
const char* kPopupFeatures = "width=300,height=200";

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(testing::kChromiumPath)) GTEST_SKIP() << "no Chromium installed";
        char pattern[] = "/tmp/tervalon-program-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        userData_ = root_ / "profile";
        startBrowser();
        window_.Start();
        ASSERT_TRUE(window_.Timer1.timerEnabled()) << "blocking is on from the start";
    }
    void TearDown() override {
        browser_.reset();
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }

    void startBrowser() {
        browser_ = std::make_unique<RealChromium>(userData_);
        ASSERT_TRUE(browser_->started()) << "Chromium's DevTools endpoint did not come up";
        opener_ = browser_->createTarget(pages_.url("/opener.html"));
        ASSERT_TRUE(Eventually([&] { return browser_->loaded(opener_); })) << browser_->describe();
    }
    // Opens a page from the opener page as its script would.
    void open(const std::string& path, const std::string& features) {
        ASSERT_TRUE(browser_->openFrom(opener_, pages_.url(path), features));
    }
    void waitForPage(const std::string& path) {
        EXPECT_TRUE(Eventually([&] { return isOpen(path); })) << path << " never opened; " << browser_->describe();
    }
    bool isOpen(const std::string& path) { return browser_->findPage(pages_.url(path)).has_value(); }
    Text url(const std::string& path) const { return fromUtf8(pages_.url(path)); }

    // Ticks at about the timer's pace: `n` ticks, or until the count
    // reaches `count` (the target events need a tick or two to arrive).
    void tick(int n, std::int32_t count = INT32_MAX) {
        for (int i = 0; i < n && window_.blockedCount() < count; ++i) {
            window_.Timer1.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    PageServer pages_{{{"/opener.html", {"text/html", kHtml}},
                       {"/popup.html", {"text/html", kHtml}},
                       {"/Spared-Popup.html", {"text/html", kHtml}},
                       {"/tab.html", {"text/html", kHtml}},
                       {"/user.html", {"text/html", kHtml}},
                       {"/feed.xml", {"application/xml", "<?xml version=\"1.0\"?><feed/>"}}}};
    std::filesystem::path root_;
    std::filesystem::path userData_;
    std::unique_ptr<RealChromium> browser_;
    std::string opener_;

    fake::FakePorts fake_;
    ChromiumAutomation automation_{[this] { return std::vector{userData_}; }, testing::kLayerTimeout};
    Ports ports_{fake_.app,      fake_.toolkit,    automation_,       fake_.sound,        fake_.ini,
                 fake_.shell,    fake_.notifyIcon, fake_.windowProcs, fake_.windowLookup, fake_.settings,
                 fake_.registry, fake_.urlCache,   fake_.memory,      fake_.history};
    Tervalon window_{ports_};
};

TEST_F(ProgramTest, ClosesAPopupWindowAndLeavesTabsUserPagesAndXml) {
    tick(3);  // the pages that were there before any pop-up
    EXPECT_EQ(window_.blockedCount(), 0);

    browser_->createTarget(pages_.url("/user.html"));
    open("/tab.html", "");
    open("/feed.xml", kPopupFeatures);
    for (const char* path : {"/user.html", "/tab.html", "/feed.xml"}) waitForPage(path);
    tick(3);
    EXPECT_EQ(window_.blockedCount(), 0) << "nothing but pop-up windows is closed";

    open("/popup.html", kPopupFeatures);
    waitForPage("/popup.html");
    tick(30, 1);
    ASSERT_EQ(window_.blockedCount(), 1);
    ASSERT_GE(window_.List1.listCount(), 1);
    EXPECT_EQ(window_.List1.items().back(), url("/popup.html"));
    EXPECT_EQ(window_.lblCount.caption(), u"1 popup ads have been blocked during this session.");
    EXPECT_TRUE(Eventually([&] { return !isOpen("/popup.html"); })) << "the pop-up window is closed";

    tick(3);
    EXPECT_EQ(window_.blockedCount(), 1) << "a closed pop-up is not counted again";
    for (const char* path : {"/opener.html", "/tab.html", "/user.html", "/feed.xml"})
        EXPECT_TRUE(isOpen(path)) << path << " stays open";
}

TEST_F(ProgramTest, SparesAPopupOnASafeSiteInAnotherLetterCase) {
    window_.List2.addItem(fromUtf8("HTTP://127.0.0.1:" + std::to_string(pages_.port()) + "/spared-"));
    open("/Spared-Popup.html", kPopupFeatures);
    open("/popup.html", kPopupFeatures);
    waitForPage("/Spared-Popup.html");
    waitForPage("/popup.html");
    tick(30, 1);
    tick(3);
    EXPECT_EQ(window_.List1.items(), std::vector<Text>{url("/popup.html")});
    EXPECT_TRUE(isOpen("/Spared-Popup.html"));
}

TEST_F(ProgramTest, AKilledBrowserFailsTheCallsAndARestartedOneIsWatchedAgain) {
    tick(2);
    browser_->kill();
    tick(3);  // each tick returns: the calls fail instead of waiting on a dead peer
    EXPECT_EQ(window_.blockedCount(), 0);
    EXPECT_EQ(window_.lblCount.caption(), u"0 popup ads have been blocked during this session.");

    // Same user-data directory; the new browser writes a new port there.
    startBrowser();
    open("/popup.html", kPopupFeatures);
    waitForPage("/popup.html");
    tick(100, 1);  // reconnection waits out a pause after the failed attempts
    EXPECT_EQ(window_.blockedCount(), 1);
    EXPECT_EQ(window_.List1.items(), std::vector<Text>{url("/popup.html")});
    EXPECT_TRUE(Eventually([&] { return !isOpen("/popup.html"); }));
}

}  // namespace
}  // namespace tervalon::linux_layer
