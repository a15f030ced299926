// The browser layer against an in-process DevTools endpoint: which pages make
// the collection, what each read answers, what is asked of the browser and
// what is answered from memory, and how a silent, lost or foreign endpoint
// turns into failures or no browser at all.

#include "platform/linux/chromium/chromium_automation.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "blocking/popup_scanner.h"
#include "support/fake_ports.h"
#include "support/scan_host.h"
#include "test_servers.h"

namespace tervalon::linux_layer {
namespace {

using testing::Eventually;
using testing::FakeDevTools;
using testing::FakePage;

TEST(ChromiumBrowsersTest, TakesOnlyLoopbackEndpointsFromDevToolsActivePort) {
    struct Case {
        const char* text;
        std::optional<DevToolsEndpoint> endpoint;
    };
    // The refused rows also fix the ranges: a port of 0, below 0 or above 65535, a path with a
    // space or outside /devtools/browser/, and a file without its second line all give no
    // endpoint.
    const std::vector<Case> cases = {
        {"9222\n/devtools/browser/ab-12\n", DevToolsEndpoint{"127.0.0.1", 9222, "/devtools/browser/ab-12"}},
        {"9222\r\n/devtools/browser/ab-12\r\n", DevToolsEndpoint{"127.0.0.1", 9222, "/devtools/browser/ab-12"}},
        {"9222\nws://[::1]:9333/devtools/browser/x\n", DevToolsEndpoint{"::1", 9333, "/devtools/browser/x"}},
        {"9222\nws://127.0.0.1:9333/devtools/browser/x\n", DevToolsEndpoint{"127.0.0.1", 9333, "/devtools/browser/x"}},
        {"9222\nws://192.0.2.7:9222/devtools/browser/x\n", std::nullopt},
        {"9222\nws://localhost:9222/devtools/browser/x\n", std::nullopt},
        {"9222\nws://127.0.0.2:9222/devtools/browser/x\n", std::nullopt},
        {"9222\n/devtools/browser/a b\n", std::nullopt},
        {"9222\n/somewhere/else\n", std::nullopt},
        {"0\n/devtools/browser/x\n", std::nullopt},
        {"70000\n/devtools/browser/x\n", std::nullopt},
        {"-1\n/devtools/browser/x\n", std::nullopt},
        {"9222\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDevToolsActivePort(c.text), c.endpoint) << c.text;
}

// The call timeout for tests that are not about timeouts, so a busy machine does not turn a slow
// answer into a failure.
constexpr std::chrono::milliseconds kPatient{3000};

TEST(PageClassification, APageOpenedByAnotherIsListedOnceItCanBeJudgedOrHasWaitedLongEnough) {
    using std::chrono::milliseconds;
    // One moment serves for all the cases, so each age is exact and the test neither waits nor
    // needs a browser.
    const auto now = SteadyClock::now();
    // A page `age` old whose address came `urlAge` ago.
    const auto page = [&](const char16_t* url, bool opened, milliseconds age, milliseconds urlAge) {
        PageTarget t;
        t.url = std::make_shared<const Text>(url);
        t.createdAt = now - age;
        t.urlSince = now - urlAge;
        // Only a page with an opener is ever made to wait; one without is Ready as soon as it has
        // an address.
        if (opened) t.openerId = "opener";
        return t;
    };
    // Gives the page and its opener their window numbers. Equal numbers make the page a tab beside
    // its opener, different ones a window of its own.
    const auto windows = [&](PageTarget t, std::int64_t own, std::int64_t opener) {
        t.window.learn(own, now);
        t.openerWindow.learn(opener, now);
        return t;
    };
    // The address is stored with the document because it is compared with the page's: a document
    // read before the page moved on says nothing about the page it shows now.
    const auto document = [&](PageTarget t, const char16_t* url) {
        t.document.learn({true, std::make_shared<const Text>(url)}, now);
        return t;
    };
    // The three ages lie on either side of the two limits. A page that cannot be judged yet is
    // Arriving at 100 ms, HeldBack at 1000 ms and Ready at 3000 ms, so the first limit lies
    // between the first two and the second between the last two.
    const milliseconds young{100}, settling{1000}, old{3000};
    const char16_t* ad = u"http://ads.example/";
    PageTarget destroyed = page(ad, false, old, old), closing = page(ad, true, old, old);
    destroyed.destroyed = true;
    closing.closing = true;
    // All three start as the same page with nothing learnt, and each then learns its own window as
    // 2. They differ in the opener's window: never asked for, asked for without an answer, and
    // failed.
    PageTarget openerGone = page(ad, true, settling, settling), openerAsking = openerGone, openerFailed = openerGone;
    openerGone.window.learn(2, now);
    openerAsking.window.learn(2, now);
    openerAsking.openerWindow.ask(now);
    openerFailed.window.learn(2, now);
    openerFailed.openerWindow.fail(now);

    struct Case {
        const char* what;
        PageTarget page;
        bool openerOpen;
        PageState state;
    };
    // The holding limit runs from the moment the address came, not from the page's creation:
    // created 3000 ms ago with an address 1000 ms old, a page is still HeldBack. A tab with
    // windows 1 and 1 is Ready without its document, while windows 2 and 1 need the document too.
    // An opener that has gone will never tell its window, so there is nothing left to wait for.
    const std::vector<Case> cases = {
        {"a user's page", page(ad, false, old, old), false, PageState::Ready},
        {"a user's page with no address yet", page(u"", false, young, young), false, PageState::Hidden},
        {"gone", destroyed, false, PageState::Hidden},
        {"told to close", closing, true, PageState::Hidden},
        {"opened a moment ago, no address yet", page(u"", true, young, young), true, PageState::Arriving},
        {"opened a moment ago, windows unknown", page(ad, true, young, young), true, PageState::Arriving},
        {"opened a while ago, windows unknown", page(ad, true, settling, settling), true, PageState::HeldBack},
        {"unknown past the limit", page(ad, true, old, old), true, PageState::Ready},
        {"a new address restarts the limit", page(ad, true, old, settling), true, PageState::HeldBack},
        {"opened long ago, still no address", page(u"", true, old, old), true, PageState::Hidden},
        {"a tab, document unknown", windows(page(ad, true, young, young), 1, 1), true, PageState::Ready},
        {"a window, document unknown", windows(page(ad, true, young, young), 2, 1), true, PageState::Arriving},
        {"a window, document known", document(windows(page(ad, true, young, young), 2, 1), ad), true, PageState::Ready},
        {"a window, document known for the address it left",
         document(windows(page(ad, true, old, settling), 2, 1), u"about:blank"), true, PageState::HeldBack},
        {"an opener gone before its window was learnt", openerGone, false, PageState::Ready},
        {"an opener's window still being asked", openerAsking, false, PageState::HeldBack},
        {"an open opener whose window could not be learnt", openerFailed, true, PageState::HeldBack},
    };
    for (const auto& c : cases) EXPECT_EQ(Classify(c.page, c.openerOpen, now), c.state) << c.what;
}

// Owns a fresh directory and removes it with all its contents. The tests declare it ahead of the
// servers and layers that use it, so it is destroyed after them.
struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/tervalon-cdp-unit-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

TEST(ChromiumBrowsersTest, ListedDirectoriesWinOverTheStandardOnes) {
    TempDir config;
    // Created in another order than the one expected below, so the list must follow the layer's
    // own order of browsers and not that of the file system.
    for (const char* name : {"vivaldi", "chromium", "BraveSoftware/Brave-Browser"})
        std::filesystem::create_directories(config.path / name);
    // Home and cache point nowhere, which keeps browsers installed on the test machine out of the
    // result.
    ChromiumBrowsers browsers(BrowserHomes{"/nonexistent-home", config.path, "/nonexistent-cache"});
    EXPECT_EQ(browsers.userDataDirs(),
              (std::vector<std::filesystem::path>{config.path / "chromium", config.path / "BraveSoftware/Brave-Browser",
                                                  config.path / "vivaldi"}));
    // The same object is asked again, so the list has to be read anew at each call and not once at
    // construction.
    std::filesystem::create_directories(config.path / "Tervalon");
    std::ofstream(config.path / "Tervalon" / "browsers.ini") << "[Browsers]\n/srv/profile\n";
    EXPECT_EQ(browsers.userDataDirs(), std::vector<std::filesystem::path>{"/srv/profile"});
}

TEST(ChromiumBrowsersTest, ABrowserWatchedThroughItsCompanionIsLeftToIt) {
    TempDir dirs;
    const auto withCompanion = dirs.path / "with-companion", closed = dirs.path / "closed",
               stale = dirs.path / "stale-lock";
    for (const auto& d : {withCompanion, closed, stale}) std::filesystem::create_directories(d);
    // The array starts as zeros and its last byte is withheld from gethostname, so the name ends
    // in a zero even if it was cut short.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // This process stands for the browser that holds the folder's lock.
    std::filesystem::create_symlink(std::string(host) + "-" + std::to_string(getpid()),
                                    withCompanion / "SingletonLock");
    // The lock is a symbolic link whose target is just the text "host-pid". Linux gives out no
    // process number this high, so nothing running can hold this lock.
    std::filesystem::create_symlink(std::string(host) + "-999999999", stale / "SingletonLock");
    const std::vector<std::filesystem::path> all{withCompanion, closed, stale};
    const long self = getpid();
    // The callback says whether a process has a companion. Only the first folder's lock names this
    // process, so only that one is left out; a folder without a lock and one whose holder is gone
    // stay, in their order.
    EXPECT_EQ(WithoutBrowsersWatchedElsewhere(all, [&](long pid) { return pid == self; }),
              (std::vector<std::filesystem::path>{closed, stale}));
    EXPECT_EQ(WithoutBrowsersWatchedElsewhere(all, [](long) { return false; }), all) << "no companion: all watched";
}

// A browser with one page, opened by the user, and the layer with a scanner
// watching it; the scanner has seen that page once.
struct WatchedBrowser {
    WatchedBrowser() {
        server.addPage({"opener", "http://news.example/", "page", "", 1});
        // The page exists before the folder announces the endpoint, so the scan that first
        // connects finds it there.
        server.advertise(dir.path);
        host.scanner.scan();
    }
    // A busy browser: every request for `method` is answered `ms` late.
    void answerLate(const std::string& method, int ms) {
        // Returning false lets the server go on and answer as usual once the sleep is over; true
        // would swallow the request. The captures are copies because the hook outlives this call.
        server.setRawHook([method, ms](int, const QJsonObject& request) {
            if (request.value("method").toString().toStdString() == method)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return false;
        });
    }
    // Scans until something is blocked, then `more` times more, 50 ms apart.
    void scanPastTheFirstBlock(int more) {
        EXPECT_TRUE(Eventually([&] {
            host.scanner.scan();
            return host.blocks > 0;
        }));
        // A page wrongly listed again after its block would be blocked a second time during these
        // scans, and `blocks` would show it.
        for (int i = 0; i < more; ++i) {
            host.scanner.scan();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The order matters: the layer reads `dir`, and the host uses `fake` and `layer`, so each is
    // built after what it needs and destroyed before it. The layer's callback holds `this`, so the
    // object must stay where it was made.
    TempDir dir;
    FakeDevTools server;
    // Keeps the layer's own call timeout instead of kPatient, so that answers can be made to come
    // too late.
    ChromiumAutomation layer{[this] { return std::vector{dir.path}; }};
    fake::FakePorts fake;
    fake::ScanHost host{fake, layer};
};

// One browser with a user's tab, a tab and a window its script opened, an
// XML window, and targets that are not pages or not ready.
class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The values are id, address, type, opener, window number and document type. "tab" shares
        // window 1 with its opener, while "popup" and "xml" have windows of their own. The worker
        // is no page and "loading" has no address, which leaves four of the six targets to be
        // listed.
        server.addPage({"user", "http://news.example/", "page", "", 1});
        server.addPage({"tab", "http://news.example/more", "page", "user", 1});
        server.addPage({"popup", "http://ads.example/", "page", "user", 2});
        server.addPage({"xml", "http://news.example/feed", "page", "user", 3, "application/xml"});
        server.addPage({"worker", "http://news.example/sw.js", "service_worker"});
        server.addPage({"loading", "", "page", "user", 4});
        server.advertise(dir.path);
        // Pages opened by others are listed once their window and document
        // are known, a refresh or two later.
        ASSERT_TRUE(Eventually([&] { return windows().size() == 4; }));
    }

    // The enumeration's windows, by their address.
    std::vector<std::pair<Text, ObjectRef>> windows() {
        // Walks a new collection from start to end. An enumeration also brings the layer up to
        // date with the browser, which is why some waits below call this and drop the result.
        std::vector<std::pair<Text, ObjectRef>> list;
        auto collection = layer.createShellWindows();
        auto e = layer.enumerate(collection.value());
        // The loop has two ways out: a failed `next` ends the condition, and a successful one
        // without a value marks the end of the list.
        while (auto w = layer.next(e.value())) {
            if (!w.value()) break;
            list.emplace_back(*layer.locationUrl(*w.value()).value(), *w.value());
        }
        // Gives back the enumeration only; the window handles in the list stay usable, and the
        // tests go on calling the layer with them.
        layer.release(e.value());
        return list;
    }
    // Compares the whole address and gives kNullObject when no listed window has it, so a wait can
    // test for a page coming as well as going.
    ObjectRef window(const Text& url) {
        for (auto& [u, ref] : windows())
            if (u == url) return ref;
        return kNullObject;
    }

    TempDir dir;
    FakeDevTools server;
    // Generous: the machine running the tests may be busy; the timeouts
    // themselves are exercised by the failure tests below.
    ChromiumAutomation layer{[this] { return std::vector{dir.path}; }, kPatient};
};

TEST_F(AutomationTest, EachReadyPageIsAWindowAnsweringFromItsTarget) {
    const auto list = windows();
    std::vector<Text> urls;
    for (auto& [u, ref] : list) urls.push_back(u);
    EXPECT_EQ(urls, (std::vector<Text>{u"http://news.example/", u"http://news.example/more", u"http://ads.example/",
                                       u"http://news.example/feed"}))
        << "pages only, in order, and none without an address";

    struct Expect {
        const char16_t* url;
        bool html;
        bool menuBar;
        bool opener;
    };
    // Only the third row is an HTML page in another window than its opener's. The second has an
    // opener but shares its window, so it keeps its menu bar, and the feed shows that an XML
    // window has none either.
    const std::vector<Expect> expected = {
        {u"http://news.example/", true, true, false},
        {u"http://news.example/more", true, true, true},
        {u"http://ads.example/", true, false, true},
        {u"http://news.example/feed", false, false, true},
    };
    const ObjectRef userWindow = list[0].second;
    // Script windows are reached through the document. This one is compared with each page's
    // opener below, so the layer must give equal handles for the same script window every time.
    const Variant userScriptWindow = layer.parentWindow(Variant::objectRef(layer.document(userWindow).value())).value();
    for (const auto& e : expected) {
        SCOPED_TRACE(toUtf8(e.url));
        const ObjectRef w = window(e.url);
        auto doc = layer.document(w);
        ASSERT_TRUE(doc);
        // A page nobody opened is answered once its document is known.
        Result<bool> html = Failure{};
        // A page without an opener is listed before its document has been read, so the question
        // may fail at first; each further enumeration gives the answer a chance to arrive.
        EXPECT_TRUE(Eventually([&] {
            windows();
            return (html = layer.isHtmlDocument(doc.value())).ok();
        }));
        EXPECT_EQ(html.value(), e.html);
        EXPECT_EQ(layer.menuBar(w).value(), e.menuBar);
        auto parent = layer.parentWindow(Variant::objectRef(doc.value()));
        ASSERT_TRUE(parent);
        auto opener = layer.opener(parent.value());
        ASSERT_TRUE(opener);
        EXPECT_EQ(opener.value(), e.opener ? userScriptWindow : Variant::null());
    }

    server.setUrl("loading", "http://ads.example/late");
    EXPECT_TRUE(Eventually([&] { return window(u"http://ads.example/late") != kNullObject; }))
        << "a page is listed once it has an address";
}

TEST_F(AutomationTest, AnAddressIsHandedOutWithoutACopy) {
    const ObjectRef w = window(u"http://ads.example/");
    const SharedText first = layer.locationUrl(w).value();
    // Compares the pointers, not the texts: two reads must share one string.
    EXPECT_EQ(layer.locationUrl(w).value().get(), first.get()) << "the safe test reads it once per entry";
    server.setUrl("popup", "http://ads.example/next");
    EXPECT_TRUE(Eventually([&] { return window(u"http://ads.example/next") != kNullObject; }));
    // `first` still shares ownership of the old string, so the layer has to put a new one in its
    // place and may not change the text within it.
    EXPECT_EQ(*first, u"http://ads.example/") << "an address handed out stays as it was";
}

TEST_F(AutomationTest, TheScannerClosesThePopupWindowAndLaterScansAskTheBrowserNothing) {
    fake::FakePorts fake;
    fake::ScanHost host(fake, layer);
    PopupScanner& scanner = host.scanner;
    // Pages that failed to load show an error document whose address is not
    // the page's; what is known about them holds as well.
    const std::string error = "chrome-error://chromewebdata/";
    // The last value is the address of the document shown, different from the page's own. Waiting
    // for "offline-tab" to be listed makes sure the layer has dealt with this difference before
    // the scans start.
    server.addPage({"offline", "http://down.example/", "page", "", 1, "text/html", error});
    server.addPage({"offline-tab", "http://down.example/more", "page", "user", 1, "text/html", error});
    ASSERT_TRUE(Eventually([&] { return window(u"http://down.example/more") != kNullObject; }));

    scanner.scan();
    // One of several candidates: "tab" and "offline-tab" share their opener's window, and the
    // window "xml" holds no HTML document.
    EXPECT_EQ(host.blocked.items(), std::vector<Text>{u"http://ads.example/"});
    EXPECT_TRUE(Eventually([&] { return server.closedTargets() == std::vector<std::string>{"popup"}; }));

    ASSERT_TRUE(Eventually([&] { return window(u"http://ads.example/") == kNullObject; }));
    // This scan takes up whatever the closing left to learn, so the count taken after it is at
    // rest. The two scans that follow must add no request to it.
    scanner.scan();
    const auto asked = server.methods().size();
    scanner.scan();
    scanner.scan();
    EXPECT_EQ(server.methods().size(), asked) << "nothing changed, so nothing is asked";
    EXPECT_EQ(host.blocks, 1);
}

TEST(AutomationSlowBrowser, AWindowToldToQuitIsNotSeenAgainWhileItsEndIsOnTheWay) {
    WatchedBrowser b;
    // The browser takes its time to close a page and say it has gone.
    b.answerLate("Target.closeTarget", 400);
    b.server.addPage({"ad", "http://ads.example/", "page", "opener", 2});
    // Eight more scans 50 ms apart take at least 400 ms, as long as the browser delays its answer,
    // so they fall into the time when the page has been told to close and is not yet gone.
    b.scanPastTheFirstBlock(8);
    EXPECT_EQ(b.host.blocks, 1) << "one pop-up, blocked once";
    EXPECT_EQ(b.server.closedTargets(), std::vector<std::string>{"ad"});
}

TEST(AutomationSlowBrowser, APopupIsJudgedOnlyOnceItsDocumentIsKnown) {
    WatchedBrowser b;
    // Every document read is answered well after the layer's call timeout.
    b.answerLate("Runtime.evaluate", 300);
    // Like the ad, the feed has a window apart from its opener's, and only its document tells the
    // two apart. A layer that judged by window alone would close it before the late answer came.
    b.server.addPage({"feed", "http://news.example/feed", "page", "opener", 2, "application/xml"});
    b.server.addPage({"ad", "http://ads.example/", "page", "opener", 3});
    b.scanPastTheFirstBlock(10);
    EXPECT_EQ(b.host.blocked.items(), std::vector<Text>{u"http://ads.example/"}) << "the XML window is no pop-up";
    const auto closed = b.server.closedTargets();
    EXPECT_EQ(std::count(closed.begin(), closed.end(), "feed"), 0);
}

TEST(AutomationScan, AnXhtmlPopupIsAnHtmlDocumentAndAnXmlOneIsNot) {
    WatchedBrowser b;
    b.server.addPage({"feed", "http://news.example/feed", "page", "opener", 2, "application/xml"});
    // Served as XML too, but as the kind that is a web page; with both pages in windows of their
    // own, the document type alone decides.
    b.server.addPage({"ad", "http://ads.example/", "page", "opener", 3, "application/xhtml+xml"});
    b.scanPastTheFirstBlock(5);
    EXPECT_EQ(b.host.blocked.items(), std::vector<Text>{u"http://ads.example/"});
    EXPECT_EQ(b.server.closedTargets(), std::vector<std::string>{"ad"});
}

TEST(AutomationArrival, APopupThatGetsItsAddressAMomentLateIsClosedByTheScanThatSawItAppear) {
    WatchedBrowser b;
    FakePage ad{"ad", "", "page", "opener", 2};
    // The page is created without an address and is given this one shortly after.
    ad.laterUrl = "http://ads.example/";
    b.server.addPage(ad);
    // A single scan with no retry around it. The layer has to wait within the scan for a page that
    // is still arriving; listing only what it knew at the start would leave the pop-up to the next
    // scan.
    b.host.scanner.scan();
    EXPECT_EQ(b.host.blocked.items(), std::vector<Text>{u"http://ads.example/"});
    EXPECT_TRUE(Eventually([&] { return b.server.closedTargets() == std::vector<std::string>{"ad"}; }));
}

TEST(AutomationEventLoop, WhatAScanNeedsIsLearntInBetweenSoTheScanOnlyCloses) {
    // QCoreApplication keeps references to argc and argv, so these must be declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Runs the event loop for `ms` and then returns, which lets the layer handle the browser's
    // events and answers without any call from a scan.
    const auto runEvents = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    WatchedBrowser b;
    // Lets the work left over from the first scan finish before the new pages appear.
    runEvents(200);

    b.server.addPage({"ad", "http://ads.example/", "page", "opener", 2});
    b.server.addPage({"xml", "http://news.example/feed", "page", "opener", 3, "application/xml"});
    runEvents(500);  // no scan meanwhile
    // A copy of the requests so far. The server's list only grows, so whatever stands behind this
    // length was asked during or after the scan.
    const auto before = b.server.methods();
    b.host.scanner.scan();
    EXPECT_EQ(b.host.blocked.items(), std::vector<Text>{u"http://ads.example/"}) << "closed by the first scan";
    // The request to close reaches the server some time after the scan returns; reading the list
    // earlier could miss it.
    ASSERT_TRUE(Eventually([&] { return !b.server.closedTargets().empty(); }));
    const auto after = b.server.methods();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
              std::vector<std::string>{"Target.closeTarget"})
        << "the scan asked the browser nothing";
}

TEST(AutomationEventLoop, APopupThatCanBeJudgedBetweenTicksIsHandedOverOnceAndClosedWithoutATick) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    WatchedBrowser b;
    int scanning = 0;
    int handedOver = 0;
    // `scanning` is above zero for as long as a scan runs. The handler checks for zero, so a layer
    // that called it from within a scan's own calls would be caught.
    const auto scan = [&] {
        ++scanning;
        b.host.scanner.scan();
        --scanning;
    };
    // The handler scans by itself, so the layer must be ready to be called again at the moment it
    // reports a page.
    b.layer.setPageReadyHandler([&] {
        EXPECT_EQ(scanning, 0) << "never from inside a call of the layer";
        ++handedOver;
        scan();
    });
    // The program's own ticks go on as well, just not often enough to matter.
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, scan);
    // The first tick would come after 5 s but the wait ends after 4 s, so a pop-up closed in time
    // was closed through the handler and not by a tick.
    ticks.start(5000);

    b.server.addPage({"ad", "http://ads.example/", "page", "opener", 2});
    QTimer limit;
    limit.setSingleShot(true);
    QEventLoop loop;
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    // Looks at what the server received, since the test wants the pop-up closed in the browser and
    // not just counted as blocked by the scanner.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!b.server.closedTargets().empty()) loop.quit();
    });
    limit.start(4000);
    poll.start(20);
    loop.exec();
    EXPECT_EQ(b.server.closedTargets(), std::vector<std::string>{"ad"});
    EXPECT_EQ(b.host.blocked.items(), std::vector<Text>{u"http://ads.example/"});
    // Let what is left of the page's end arrive.
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(handedOver, 1) << "once for the page";
    EXPECT_EQ(b.host.blocks, 1);
}

TEST_F(AutomationTest, APopupWhoseOpenerClosedIsStillSeenAsOne) {
    // Opened by "tab" in window 1 but placed in window 7, so it counts as a window of its own only
    // as long as the opener's window number is known.
    server.addPage({"late-popup", "http://ads.example/late", "page", "tab", 7});
    ObjectRef seen = kNullObject;
    ASSERT_TRUE(Eventually([&] { return (seen = window(u"http://ads.example/late")) != kNullObject; }));
    EXPECT_FALSE(layer.menuBar(seen).value());
    server.removePage("tab");
    // Waits until the layer itself has dropped the opener, so the checks below cannot be answered
    // from a page still listed.
    EXPECT_TRUE(Eventually([&] { return window(u"http://news.example/more") == kNullObject; }));
    const ObjectRef w = window(u"http://ads.example/late");
    ASSERT_NE(w, kNullObject);
    EXPECT_FALSE(layer.menuBar(w).value()) << "what was learnt while the opener was open still holds";
    auto parent = layer.parentWindow(Variant::objectRef(layer.document(w).value()));
    // Any object will do here: the page must still answer that a script opened it, although the
    // opener can no longer be listed.
    EXPECT_EQ(layer.opener(parent.value()).value().type, Variant::Type::Object);
}

TEST_F(AutomationTest, AStaleHandleFailsAndQuitClosesThroughTheBrowser) {
    const ObjectRef popup = window(u"http://ads.example/");
    EXPECT_TRUE(layer.quit(popup));
    EXPECT_EQ(window(u"http://ads.example/"), kNullObject) << "a window told to quit is not listed again";
    // A closed page is answered from memory until the enumeration after its end.
    EXPECT_TRUE(Eventually([&] {
        windows();
        return !layer.locationUrl(popup);
    }));
    EXPECT_FALSE(layer.document(popup));
    EXPECT_FALSE(layer.menuBar(popup));
    EXPECT_FALSE(layer.isHtmlDocument(popup)) << "a window handle is no document";
    // Values that hold no object, and an enumeration number made up here, must give a failure like
    // the stale handles do.
    EXPECT_FALSE(layer.parentWindow(Variant::empty()));
    EXPECT_FALSE(layer.opener(Variant::null()));
    EXPECT_FALSE(layer.next(12345));
}

TEST_F(AutomationTest, ALostConnectionIsMadeAgain) {
    server.dropConnection();
    // Exactly two connections: the first and one new one. All four pages must be listed again, so
    // the windows and documents of the opened ones are learnt anew on it.
    EXPECT_TRUE(Eventually([&] { return windows().size() == 4 && server.accepted() == 2; }));
}

TEST(AutomationFailures, ABrowserThatStopsAnsweringMakesCallsFailAndIsGivenUpWhenNothingComesBack) {
    TempDir dir;
    FakeDevTools server;
    server.addPage({"opener", "http://news.example/", "page", "", 1});
    server.advertise(dir.path);
    ChromiumAutomation layer([&] { return std::vector{dir.path}; });
    // Collects the handles without reading addresses, and shows an unreachable browser as an empty
    // list.
    const auto enumerateAll = [&] {
        std::vector<ObjectRef> refs;
        auto e = layer.enumerate(layer.createShellWindows().value());
        while (auto w = layer.next(e.value())) {
            if (!w.value()) break;
            refs.push_back(*w.value());
        }
        layer.release(e.value());
        return refs;
    };
    // Connects and lists the first page while the browser still answers; the hook set below would
    // otherwise stop the connection from being set up.
    ASSERT_EQ(enumerateAll().size(), 1u);

    // From now on the browser takes requests and answers none; its events
    // still come.
    server.setRawHook([](int, const QJsonObject&) { return true; });
    server.addPage({"popup", "http://ads.example/", "page", "opener", 2});
    std::vector<ObjectRef> refs;
    // The pop-up's window and document will never be known, so it is listed only once the holding
    // limit has passed, the case "unknown past the limit" above. Pages come in order, which makes
    // it the second.
    ASSERT_TRUE(Eventually([&] { return (refs = enumerateAll()).size() == 2; }));
    const ObjectRef popup = refs[1];
    auto doc = layer.document(popup);
    ASSERT_TRUE(doc) << "answered from memory";
    // What was never learnt is a failure, not a guess of yes or no.
    EXPECT_FALSE(layer.isHtmlDocument(doc.value()));
    EXPECT_FALSE(layer.menuBar(popup));
    EXPECT_TRUE(layer.locationUrl(popup)) << "answered from memory";

    // Nothing at all comes back for a few seconds: the connection is given
    // up, and what was learnt on it with it.
    EXPECT_TRUE(Eventually([&] { return enumerateAll().empty(); }));
    EXPECT_FALSE(layer.quit(popup));
}

TEST(AutomationFailures, ALateAnswerFailsOnlyItsOwnCallAndTheConnectionStays) {
    FakeDevTools server;
    server.addPage({"page", "http://news.example/", "page", "", 1});
    // The first answer comes well after the caller stopped waiting.
    auto first = std::make_shared<std::atomic<bool>>(true);
    // The flag is shared because a stored hook must be copyable and an atomic is not. `exchange`
    // returns true once only, so the first request alone is delayed.
    server.setRawHook([first](int, const QJsonObject&) {
        if (first->exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return false;
    });
    // The first answer takes 600 ms against a timeout of 150 ms, so the first call is sure to have
    // given up by then.
    CdpConnection cdp(std::chrono::milliseconds(150));
    ASSERT_TRUE(cdp.open({"127.0.0.1", static_cast<std::uint16_t>(server.port()), "/devtools/browser/fake-browser"},
                         SteadyClock::now() + kPatient));
    const QJsonObject page{{"targetId", "page"}};
    EXPECT_FALSE(cdp.call("Browser.getWindowForTarget", page));
    EXPECT_TRUE(cdp.isOpen()) << "one late answer is no hung browser";
    // Tried repeatedly, since calls made before the server has caught up may time out as well.
    EXPECT_TRUE(Eventually([&] { return cdp.call("Browser.getWindowForTarget", page).has_value(); }));
    // One accepted connection shows that the later call succeeded on the same one and not after a
    // reconnect.
    EXPECT_EQ(server.accepted(), 1);
}

TEST(AutomationFailures, ASilentEndpointIsNoBrowser) {
    TempDir dir;
    FakeDevTools server(FakeDevTools::Mode::Silent);
    server.advertise(dir.path);
    ChromiumAutomation layer([&] { return std::vector{dir.path}; });
    auto e = layer.enumerate(layer.createShellWindows().value());
    ASSERT_TRUE(e);
    // The list ends at once and without a failure, so a caller sees no browser instead of an
    // error.
    EXPECT_EQ(layer.next(e.value()).value(), std::nullopt);
}

TEST(AutomationFailures, AnEndpointOffLoopbackIsNeverContacted) {
    TempDir dir;
    FakeDevTools elsewhere(FakeDevTools::Mode::Answer, "127.0.0.2");
    elsewhere.addPage({"popup", "http://ads.example/", "page", "opener", 2});
    elsewhere.advertise(dir.path, "ws://127.0.0.2:" + std::to_string(elsewhere.port()) + "/devtools/browser/x");
    ChromiumAutomation layer([&] { return std::vector{dir.path}; });
    auto e = layer.enumerate(layer.createShellWindows().value());
    EXPECT_EQ(layer.next(e.value()).value(), std::nullopt);
    EXPECT_EQ(elsewhere.accepted(), 0);
}

TEST(AutomationSeveralBrowsers, ListsThePagesOfEachAndClosesInTheRightOne) {
    TempDir a, b;
    FakeDevTools first, second;
    first.addPage({"a1", "http://a.example/", "page", "", 1});
    second.addPage({"b1", "http://b.example/", "page", "", 1});
    first.advertise(a.path);
    second.advertise(b.path);
    // The order of the folders sets the order of the list, so refs[1] is the page of the second
    // browser.
    ChromiumAutomation layer([&] { return std::vector{a.path, b.path}; }, kPatient);
    auto e = layer.enumerate(layer.createShellWindows().value());
    std::vector<ObjectRef> refs;
    while (auto w = layer.next(e.value())) {
        if (!w.value()) break;
        refs.push_back(*w.value());
    }
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(*layer.locationUrl(refs[1]).value(), u"http://b.example/");
    EXPECT_TRUE(layer.quit(refs[1]));
    EXPECT_TRUE(Eventually([&] { return second.closedTargets() == std::vector<std::string>{"b1"}; }));
    // Checked after the other server has its request, so one sent to the wrong browser has had
    // time to show.
    EXPECT_TRUE(first.closedTargets().empty());
}

}  // namespace
}  // namespace tervalon::linux_layer
