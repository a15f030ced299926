// The program's main window with the DevTools layer and the companion as one
// collection (the other ports in memory), and a scripted browser on the
// companion's socket: the real scanner closes the pop-up and leaves the rest.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <string>
#include <vector>

#include "app/tervalon.h"
#include "platform/browsers/browser_collection.h"
#include "platform/linux/chromium/chromium_automation.h"
#include "platform/linux/companion/companion_automation.h"
#include "scripted_peer.h"
#include "support/fake_ports.h"

namespace tervalon::linux_layer {

using namespace tervalon::companion;

using browsers::BrowserCollection;
namespace {

using testing::EnsureApplication;
using testing::RunEventsUntil;
using testing::ScriptedHost;
using testing::TempDir;

class CompanionProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(companion_.listen());
        window_.Start();
        ASSERT_TRUE(window_.Timer1.timerEnabled()) << "blocking is on from the start";
        window_.List2.addItem(u"HTTP://SAFE.EXAMPLE/");
        host_ = std::make_unique<ScriptedHost>(socket());
        host_->hello();
        // The user's tab and what its script opened: a tab, an XML feed in a
        // window of its own, and a pop-up window on a safe site.
        host_->window(1, "normal");
        host_->window(2, "popup");
        host_->window(3, "popup");
        host_->tab(10, 1, "http://news.example/");
        host_->tab(11, 1, "http://news.example/more", 10, "text/html");
        host_->tab(12, 2, "http://news.example/feed", 10, "application/xml");
        host_->tab(13, 3, "http://Safe.example/offer", 10, "text/html");
        host_->send({{"type", "synced"}});
        ASSERT_TRUE(RunEventsUntil([&] { return pages() == 4; }));
    }
    // The pages the companion lists now.
    std::size_t pages() {
        std::size_t n = 0;
        auto e = companion_.enumerate(companion_.createShellWindows().value());
        while (auto w = companion_.next(e.value())) {
            if (!w.value()) break;
            ++n;
        }
        companion_.release(e.value());
        return n;
    }
    std::filesystem::path socket() const { return dir_.path / "companion"; }
    // Ticks as the timer would, letting the event loop run in between.
    void tick(int n) {
        for (int i = 0; i < n; ++i) {
            window_.Timer1.tick();
            RunEventsUntil([] { return false; }, std::chrono::milliseconds(50));
        }
    }

    TempDir dir_;
    fake::FakePorts fake_;
    ChromiumAutomation devTools_{[] { return std::vector<std::filesystem::path>{}; }};
    CompanionAutomation companion_{socket().string(), std::chrono::milliseconds(3000)};
    BrowserCollection browsers_{{&devTools_, &companion_}};
    Ports ports_{fake_.app,      fake_.toolkit,    browsers_,         fake_.sound,        fake_.ini,
                 fake_.shell,    fake_.notifyIcon, fake_.windowProcs, fake_.windowLookup, fake_.settings,
                 fake_.registry, fake_.urlCache,   fake_.memory,      fake_.history};
    Tervalon window_{ports_};
    std::unique_ptr<ScriptedHost> host_;
};

TEST_F(CompanionProgramTest, ClosesThePopupAtOnceAndLeavesTabsXmlAndSafeSites) {
    tick(3);
    EXPECT_EQ(window_.blockedCount(), 0) << "nothing but pop-ups is closed";

    // A pop-up whose document comes with it is scanned as soon as it is
    // known, without waiting for a tick.
    host_->window(4, "popup");
    host_->tab(14, 4, "http://ads.example/", 10, "text/html");
    ASSERT_TRUE(RunEventsUntil([&] { return window_.blockedCount() == 1; }));
    EXPECT_EQ(window_.List1.items(), std::vector<Text>{u"http://ads.example/"});
    EXPECT_EQ(window_.lblCount.caption(), u"1 popup ads have been blocked during this session.");
    EXPECT_TRUE(RunEventsUntil([&] { return host_->closedTabs() == std::vector<std::int64_t>{14}; }));

    tick(3);
    EXPECT_EQ(window_.blockedCount(), 1) << "a pop-up told to close is not counted again";
    EXPECT_EQ(host_->closedTabs(), std::vector<std::int64_t>{14});
}

TEST_F(CompanionProgramTest, APopupWhoseDocumentIsAskedForIsClosedOnceTheAnswerComes) {
    host_->setAnswers([](std::int64_t tab) -> std::optional<QJsonObject> {
        if (tab != 15) return std::nullopt;
        return QJsonObject{{"contentType", "text/html"}, {"menubar", false}, {"url", "http://ads.example/late"}};
    });
    host_->window(5, "popup");
    host_->tab(15, 5, "http://ads.example/late", 10);
    ASSERT_TRUE(RunEventsUntil([&] { return window_.blockedCount() == 1; }));
    EXPECT_EQ(window_.List1.items(), std::vector<Text>{u"http://ads.example/late"});
    EXPECT_TRUE(RunEventsUntil([&] { return host_->closedTabs() == std::vector<std::int64_t>{15}; }));
}

TEST_F(CompanionProgramTest, ThePopupsOfOneScanAreEachCountedAndListedAndClosedInOneMessage) {
    // Found while blocking was off, all of them are there for the first scan.
    window_.cmd_Enable.onClick();
    std::vector<std::int64_t> burst;
    std::vector<Text> addresses;
    for (std::int64_t i = 0; i < 5; ++i) {
        const std::string url = "http://ads.example/burst-" + std::to_string(i);
        host_->window(20 + i, "popup");
        host_->tab(30 + i, 20 + i, url, 10, "text/html");
        burst.push_back(30 + i);
        addresses.push_back(fromUtf8(url));
    }
    ASSERT_TRUE(RunEventsUntil([&] { return pages() == 9; }));
    window_.cmd_Enable.onClick();
    tick(1);
    EXPECT_EQ(window_.blockedCount(), 5);
    EXPECT_EQ(window_.List1.items(), addresses);
    ASSERT_TRUE(RunEventsUntil([&] { return host_->closedTabs() == burst; }));
    std::vector<QJsonObject> closes;
    for (const QJsonObject& m : host_->received()) {
        if (m.value("type").toString() == "close") closes.push_back(m);
    }
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].value("tabs").isArray());
}

TEST_F(CompanionProgramTest, WhileBlockingIsOffNothingIsClosed) {
    window_.cmd_Enable.onClick();
    ASSERT_FALSE(window_.Timer1.timerEnabled());
    host_->window(4, "popup");
    host_->tab(14, 4, "http://ads.example/", 10, "text/html");
    ASSERT_TRUE(RunEventsUntil([&] { return pages() == 5; }));
    // A scan asked for would run at the next turns of the event loop.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(window_.blockedCount(), 0);
    EXPECT_TRUE(host_->closedTabs().empty());
}

}  // namespace
}  // namespace tervalon::linux_layer
