// The companion's browser layer against scripted native hosts on its socket:
// which tabs make the collection and what each read answers, how a pop-up is
// held back until it can be judged, and how broken, hostile, silent or
// vanishing peers end in failed calls, refused messages or dropped
// connections, never in a frozen window or a picture without bounds.

#include "platform/linux/companion/companion_automation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>

#include "scripted_peer.h"

namespace tervalon::linux_layer {

using namespace tervalon::companion;
namespace {

using testing::EnsureApplication;
using testing::Frame;
using testing::Json;
using testing::RunEventsUntil;
using testing::ScriptedHost;
using testing::TempDir;

// Generous: the machine running the tests may be busy; the short default
// is exercised by the silent peer below.
constexpr std::chrono::milliseconds kPatient{3000};

// Each test gets a fixture of its own, and with it a fresh folder, socket and layer, so no picture
// carries over from one test to the next. The tests drive the layer from this thread:
// RunEventsUntil turns the event loop until a condition holds, which is when the hosts' messages
// are read.
class CompanionTest : public ::testing::Test {
protected:
    // A failed ASSERT in here keeps the test's body from running, so no test waits on a layer that
    // never listened.
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(layer.listen());
    }

    // Waits for the count to rise above what it was, which lets a test connect several browsers
    // one after another. A host that replaces an earlier one need not raise the count, so the test
    // of that case builds its ScriptedHost by hand.
    std::unique_ptr<ScriptedHost> connect(std::int64_t browserPid = 4242) {
        const std::size_t before = layer.browserCount();
        auto host = std::make_unique<ScriptedHost>(socket());
        host->hello(browserPid);
        EXPECT_TRUE(RunEventsUntil([&] { return layer.browserCount() > before; })) << "hello not taken";
        return host;
    }
    std::filesystem::path socket() const { return dir.path / "companion"; }

    // The enumeration's windows, by their address.
    std::vector<std::pair<std::string, ObjectRef>> windows(BrowserAutomation& browser) {
        std::vector<std::pair<std::string, ObjectRef>> list;
        auto e = browser.enumerate(browser.createShellWindows().value());
        // A failed advance ends the list just as the real end does, so a test sees it as pages
        // missing. The enumeration is released either way.
        while (auto w = browser.next(e.value())) {
            if (!w.value()) break;
            list.emplace_back(toUtf8(*browser.locationUrl(*w.value()).value()), *w.value());
        }
        browser.release(e.value());
        return list;
    }
    std::vector<std::pair<std::string, ObjectRef>> windows() { return windows(layer); }
    std::vector<std::string> urls() {
        std::vector<std::string> list;
        for (auto& [url, ref] : windows()) list.push_back(url);
        return list;
    }
    // Walks the pages afresh on each call and gives the first one with exactly this address.
    // Without a match it gives the null handle, which listed() turns into false.
    ObjectRef window(const std::string& url) {
        for (auto& [u, ref] : windows())
            if (u == url) return ref;
        return kNullObject;
    }
    bool listed(const std::string& url) { return window(url) != kNullObject; }
    // The document has to be there, or value() has nothing to give. What comes back unopened is
    // the answer of isHtmlDocument, so a test can tell "not HTML" from "the read failed".
    Result<bool> html(ObjectRef w) { return layer.isHtmlDocument(layer.document(w).value()); }
    Result<Variant> opener(ObjectRef w) {
        return layer.opener(layer.parentWindow(Variant::objectRef(layer.document(w).value())).value());
    }

    // Has to stay above the layer: the layer's initializer calls socket(), which reads this path,
    // and the layer is destroyed before the folder it listens in.
    TempDir dir;
    CompanionAutomation layer{socket().string(), kPatient};
};

// A user's tab (window 1), a tab its script opened, and three windows of
// their own its script opened: an HTML page, an XML feed, and one whose
// document nobody has read yet.
void SendPicture(ScriptedHost& host) {
    // The picture goes from a reset to a synced message, with the windows sent ahead of their
    // tabs. A tab is given as id, window, address, then the opener's id and the document's type
    // where it has them.
    host.send({{"type", "reset"}});
    host.window(1, "normal");
    host.window(2, "popup");
    host.window(3, "popup");
    host.tab(10, 1, "http://news.example/");
    host.tab(11, 1, "http://news.example/more", 10);
    host.tab(12, 2, "http://ads.example/", 10, "text/html");
    host.tab(13, 3, "http://news.example/feed", 10, "application/xml");
    host.tab(14, 1, "");  // no address yet
    host.send({{"type", "synced"}});
}

TEST_F(CompanionTest, EachTabIsAWindowAnsweredFromThePicture) {
    auto host = connect();
    SendPicture(*host);
    // Five tabs were sent and four are expected, since tab 14 has no address yet.
    ASSERT_TRUE(RunEventsUntil([&] { return windows().size() == 4; }));
    EXPECT_EQ(urls(), (std::vector<std::string>{"http://news.example/", "http://news.example/more",
                                                "http://ads.example/", "http://news.example/feed"}))
        << "in the order they appeared, none without an address";

    struct Expect {
        const char* url;
        std::optional<bool> html;  // nullopt: the read fails (not known, and no pop-up)
        bool menuBar;
        bool opener;
    };
    // The menu bar follows the kind of window, present in the normal one and absent in the
    // pop-ups. The opener follows the tab: 11, 12 and 13 name tab 10, while 10 names none. For 12
    // and 13 the type sent with the tab decides whether it is HTML.
    const std::vector<Expect> expected = {
        {"http://news.example/", std::nullopt, true, false},
        {"http://news.example/more", std::nullopt, true, true},
        {"http://ads.example/", true, false, true},
        {"http://news.example/feed", false, false, true},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.url);
        const ObjectRef w = window(e.url);
        const auto isHtml = html(w);
        // Folds the three outcomes of the read into one optional, so that "failed", "HTML" and
        // "not HTML" can each be compared with the table.
        EXPECT_EQ(isHtml.ok() ? std::optional<bool>(isHtml.value()) : std::nullopt, e.html);
        EXPECT_EQ(layer.menuBar(w).value(), e.menuBar);
        EXPECT_EQ(opener(w).value().type, e.opener ? Variant::Type::Object : Variant::Type::Null);
    }
    EXPECT_EQ(host->queries(), 0) << "nothing a scan reads needed the browser";

    // The same tab sent again, now with an address, which is enough to bring it into the list.
    host->tab(14, 1, "http://news.example/late");
    EXPECT_TRUE(RunEventsUntil([&] { return listed("http://news.example/late"); }));
}

// Firefox names no opener for a window whose opener closed before it said
// that the window was opened: a pop-up all the same (a chain of them).
TEST_F(CompanionTest, ATabWhoseOpenerClosedBeforeItWasNamedHasAnOpener) {
    auto host = connect();
    host->window(2, "popup");
    // The opener is true here instead of a tab's id, since there is no id left to name. The
    // document carries a type and an address but no menu bar, so the answer on the menu bar below
    // must come from the window's kind.
    host->send({{"type", "tab"},
                {"id", 12},
                {"windowId", 2},
                {"url", "http://ads.example/chain"},
                {"opener", true},
                {"document", QJsonObject{{"url", "http://ads.example/chain"}, {"contentType", "text/html"}}}});
    ASSERT_TRUE(RunEventsUntil([&] { return listed("http://ads.example/chain"); }));
    const ObjectRef w = window("http://ads.example/chain");
    EXPECT_EQ(opener(w).value().type, Variant::Type::Object);
    EXPECT_FALSE(layer.menuBar(w).value()) << "a pop-up window's, though the document says nothing of one";
    EXPECT_TRUE(html(w).value());
}

TEST_F(CompanionTest, QuitClosesTheTabWhichIsNotListedAgainAndStaleHandlesFail) {
    auto host = connect();
    SendPicture(*host);
    ASSERT_TRUE(RunEventsUntil([&] { return windows().size() == 4; }));
    const ObjectRef popup = window("http://ads.example/");
    EXPECT_TRUE(layer.quit(popup));
    EXPECT_TRUE(RunEventsUntil([&] { return host->closedTabs() == std::vector<std::int64_t>{12}; }));
    EXPECT_FALSE(listed("http://ads.example/")) << "told to close: not listed while its end is on the way";
    EXPECT_TRUE(layer.quit(popup)) << "asked again: nothing more is sent";

    host->send({{"type", "tabRemoved"}, {"id", 12}});
    // Waits for the handle to go stale, the sign that tabRemoved has been read. The failures
    // checked next would not be certain any earlier.
    EXPECT_TRUE(RunEventsUntil([&] { return !layer.locationUrl(popup); }));
    EXPECT_FALSE(layer.document(popup));
    EXPECT_FALSE(layer.menuBar(popup));
    EXPECT_FALSE(layer.quit(popup));
    EXPECT_FALSE(layer.isHtmlDocument(window("http://news.example/"))) << "a window handle is no document";
    EXPECT_FALSE(layer.parentWindow(Variant::empty()));
    EXPECT_FALSE(layer.opener(Variant::null()));
    EXPECT_FALSE(layer.next(12345));
    // Three quits, one close sent: the first sent it, the second succeeded without sending, and
    // the third failed because the tab was gone.
    EXPECT_EQ(host->closedTabs(), std::vector<std::int64_t>{12});
}

TEST_F(CompanionTest, ATabToldToCloseThatIsStillThereLongAfterIsJudgedAgain) {
    auto host = connect();
    host->window(2, "popup");
    host->tab(12, 2, "http://ads.example/", 10, "text/html");
    ASSERT_TRUE(RunEventsUntil([&] { return listed("http://ads.example/"); }));
    EXPECT_TRUE(layer.quit(window("http://ads.example/")));
    EXPECT_FALSE(listed("http://ads.example/"));
    // The browser did not close it (a tab being dragged cannot be).
    EXPECT_TRUE(RunEventsUntil([&] { return listed("http://ads.example/"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(layer.quit(window("http://ads.example/")));
    // Tab 12 appears twice: once the tab is listed again, a quit sends a new close, unlike a
    // second quit while the first is still being waited for.
    EXPECT_TRUE(RunEventsUntil([&] { return host->closedTabs() == std::vector<std::int64_t>{12, 12}; }));
}

TEST_F(CompanionTest, APopupIsHeldBackUntilItsDocumentIsKnownThenAScanIsAskedForFromTheEventLoop) {
    // Raised while the test is inside a call to the layer. The handler adds to readyInsideACall if
    // it runs during that time, which would start a scan in the middle of another one.
    bool inCall = false;
    int ready = 0;
    int readyInsideACall = 0;
    layer.setPageReadyHandler([&] {
        ++ready;
        readyInsideACall += inCall ? 1 : 0;
    });
    const auto scan = [&] {
        inCall = true;
        auto list = windows();
        inCall = false;
        return list;
    };
    auto host = connect();
    host->window(1, "normal");
    host->window(2, "popup");
    host->tab(10, 1, "http://news.example/");
    host->tab(12, 2, "http://ads.example/", 10);  // its document not yet read
    ASSERT_TRUE(RunEventsUntil([&] { return host->queries() == 1; })) << "the layer asks about the document itself";
    EXPECT_EQ(scan().size(), 1u) << "the pop-up is not judged on a guess";
    // The pop-up is being held back, so there is nothing new for a scan to judge and none may be
    // asked for.
    EXPECT_EQ(ready, 0);

    // The answer has to repeat the question's id, as that is how it is matched to the question.
    const QJsonObject query = host->received().back();
    host->send({{"type", "answer"},
                {"id", query.value("id")},
                {"contentType", "text/html"},
                {"menubar", false},
                {"url", "http://ads.example/"}});
    EXPECT_TRUE(RunEventsUntil([&] {
        scan();  // a scan that reads the answer itself must not call back from inside
        return ready > 0;
    }));
    // However the answer was read, from the event loop or during a scan, the handler has to wait
    // until the scan has returned.
    EXPECT_EQ(readyInsideACall, 0);
    const auto list = scan();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(html(list[1].second).value());

    // A pop-up whose document comes with it is ready at once.
    ready = 0;
    host->window(3, "popup");
    host->tab(13, 3, "http://ads.example/2", 10, "text/html");
    EXPECT_TRUE(RunEventsUntil([&] { return ready > 0; }));
    // Still the one question from the first pop-up: the type came with this tab, so the extension
    // was not asked.
    EXPECT_EQ(host->queries(), 1);
}

TEST_F(CompanionTest, AnAddressChangeMakesTheDocumentUnknownUntilReadForTheNewAddress) {
    auto host = connect();
    host->window(2, "popup");
    host->tab(12, 2, "http://news.example/feed", 10, "application/xml");
    ASSERT_TRUE(RunEventsUntil([&] { return listed("http://news.example/feed"); }));
    EXPECT_FALSE(html(window("http://news.example/feed")).value());

    // Set before the tab moves, so that the question about the new address finds its answer ready.
    host->setAnswers([](std::int64_t) {
        return QJsonObject{{"contentType", "text/html"}, {"url", "http://ads.example/"}, {"menubar", false}};
    });
    // The same tab with another address and no type. If the layer kept the type it knew, the
    // pop-up would pass for the XML feed it showed before.
    host->tab(12, 2, "http://ads.example/", 10);
    ASSERT_TRUE(RunEventsUntil([&] { return listed("http://ads.example/"); }));
    EXPECT_TRUE(html(window("http://ads.example/")).value()) << "the old address's XML no longer counts";
}

// What counts as an HTML document, whether the tab's message names its type
// or the extension's answer to a question does: a web page in HTML's syntax
// or in XML's, not a feed, a text file or an image the browser shows.
TEST_F(CompanionTest, AnHtmlDocumentIsAWebPageInHtmlOrXhtml) {
    struct Case {
        const char* contentType;
        bool html;
    };
    const std::vector<Case> cases = {{"text/html", true},
                                     {"application/xhtml+xml", true},
                                     {"application/xml", false},
                                     {"text/plain", false},
                                     {"image/svg+xml", false}};
    auto host = connect();
    // The tabs to be asked about are numbered from 100, so the id leads back to the case: tab 103
    // gives cases[3], text/plain. The tabs numbered from 20 bring their type with them and need no
    // answer here.
    host->setAnswers([&](std::int64_t tab) {
        return QJsonObject{{"contentType", cases[static_cast<std::size_t>(tab - 100)].contentType}};
    });
    // Each case gets two pop-ups in windows of their own: for case 2, tab 22 in window 12 says its
    // type, and tab 102 in window 52 leaves it to be asked for.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto n = static_cast<std::int64_t>(i);
        host->window(10 + n, "popup");
        host->tab(20 + n, 10 + n, "http://ads.example/said/" + std::to_string(i), 1, cases[i].contentType);
        host->window(50 + n, "popup");
        host->tab(100 + n, 50 + n, "http://ads.example/asked/" + std::to_string(i), 1);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const char* how : {"said", "asked"}) {
            const std::string url = "http://ads.example/" + std::string(how) + "/" + std::to_string(i);
            SCOPED_TRACE(std::string(cases[i].contentType) + ", " + how);
            ASSERT_TRUE(RunEventsUntil([&] { return listed(url); }));
            const auto isHtml = html(window(url));
            ASSERT_TRUE(isHtml.ok());
            EXPECT_EQ(isHtml.value(), cases[i].html);
        }
    }
}

// The extension's answer about a tab whose first page has not come yet.
QJsonObject StillLoading() {
    // The loading flag is what sets this apart from a plain error. With it the pop-up is held for
    // the longer loading limit, without it for the usual one.
    return {{"error", "the page has not loaded yet"}, {"loading", true}};
}

TEST_F(CompanionTest, APopupTheBrowserIsStillLoadingIsHeldBackLongerUntilItsDocumentComes) {
    auto host = connect();
    host->setAnswers([](std::int64_t) { return StillLoading(); });
    host->window(2, "popup");
    // Taken before the tab is sent, so the time measured here is never shorter than the time the
    // layer has been holding the pop-up.
    const auto sent = std::chrono::steady_clock::now();
    host->tab(12, 2, "http://slow.example/", 10);
    // Past the usual limit, a pop-up whose document is on its way is still
    // not judged on a guess.
    RunEventsUntil([&] { return std::chrono::steady_clock::now() - sent > std::chrono::milliseconds(2500); });
    EXPECT_FALSE(listed("http://slow.example/"));

    // The type ends the wait. It is XML on purpose: a page judged on a guess would pass for HTML,
    // so the false below shows that the real type was used.
    host->tab(12, 2, "http://slow.example/", 10, "application/xml");
    ASSERT_TRUE(RunEventsUntil([&] { return listed("http://slow.example/"); }));
    EXPECT_FALSE(html(window("http://slow.example/")).value());
}

// The extension says so with the tab: nothing is asked, and the pop-up is
// held as long as the browser said it was loading when asked.
TEST_F(CompanionTest, APopupReportedAsLoadingIsHeldBackWithoutAQuestion) {
    auto host = connect();
    host->setAnswers([](std::int64_t) { return StillLoading(); });
    host->window(2, "popup");
    const auto sent = std::chrono::steady_clock::now();
    host->loadingTab(12, 2, "http://slow.example/", 10);
    // The event loop alone, no scan: what the tab said is not asked again.
    RunEventsUntil([&] { return std::chrono::steady_clock::now() - sent > std::chrono::milliseconds(1500); });
    // The wait above looks at the clock and never lists the windows, so a question counted here
    // would have come from the layer on its own.
    EXPECT_EQ(host->queries(), 0);
    EXPECT_FALSE(listed("http://slow.example/")) << "past the settle limit, still loading";
    host->tab(12, 2, "http://slow.example/", 10, "text/html");
    ASSERT_TRUE(RunEventsUntil([&] { return listed("http://slow.example/"); }));
    EXPECT_TRUE(html(window("http://slow.example/")).value());
}

// A tab's message is its whole state: one that no longer says loading has
// its page, and the extension is asked about it at once, not at a later scan.
TEST_F(CompanionTest, APopupNoLongerSaidToBeLoadingIsAskedAboutAtOnce) {
    auto host = connect();
    host->setAnswers([](std::int64_t) { return QJsonObject{{"contentType", "text/html"}, {"menubar", false}}; });
    host->window(2, "popup");
    // Despite its name this is the message without the loading flag, and the copy made next gets
    // the flag. The copy is sent first and this one after it, so the missing flag is the one
    // difference between them.
    const QJsonObject loading{
        {"type", "tab"}, {"id", 12}, {"windowId", 2}, {"url", "http://slow.example/"}, {"opener", 10}};
    QJsonObject said = loading;
    said["loading"] = true;
    host->send(said);
    const auto sent = std::chrono::steady_clock::now();
    RunEventsUntil([&] { return std::chrono::steady_clock::now() - sent > std::chrono::milliseconds(300); });
    EXPECT_EQ(host->queries(), 0);
    host->send(loading);
    // The condition looks at the question count and starts no scan, and it has 300 ms. A layer
    // that put the question off until the next scan would not get there in time.
    EXPECT_TRUE(RunEventsUntil([&] { return host->queries() == 1; }, std::chrono::milliseconds(300)))
        << "asked when its page came";
}

// A page that keeps sending its blank pop-up to another address before any
// page comes: each address is waited for, the pop-up no longer than the
// loading limit in all.
TEST_F(CompanionTest, APopupSentElsewhereAgainAndAgainIsHeldNoLongerThanTheLoadingLimit) {
    auto host = connect();
    host->setAnswers([](std::int64_t) { return StillLoading(); });
    host->window(2, "popup");
    const auto first = std::chrono::steady_clock::now();
    int moves = 0;
    auto move = [&] { host->loadingTab(12, 2, "http://ads.example/" + std::to_string(++moves), 10); };
    move();
    auto lastMove = first;
    // The condition does two jobs: it moves the pop-up on when the last move is over 2 s old, and
    // it looks for the address sent last. A limit that started again with each address would never
    // run out, and the wait would end at 14 s with nothing listed.
    const bool judged = RunEventsUntil(
        [&] {
            if (std::chrono::steady_clock::now() - lastMove > std::chrono::seconds(2)) {
                move();
                lastMove = std::chrono::steady_clock::now();
            }
            return window(QString("http://ads.example/%1").arg(moves).toStdString()) != kNullObject;
        },
        std::chrono::seconds(14));
    EXPECT_TRUE(judged) << "held for good by a page that moves it on every 2 s";
    // The first address goes out at once and each further one more than 2 s after the last, so the
    // fourth is sent after a little over 6 s. Reaching it shows that the pop-up was not let
    // through at the first or second address.
    EXPECT_GE(moves, 4) << "each address is waited for a while";
}

// Its page has come, but the extension cannot read it (the browser's own
// error page): once the browser no longer says it is loading, the scanner's
// rules for a failed read apply, rather than after the loading limit.
TEST_F(CompanionTest, APopupNoLongerLoadingButUnreadableIsHeldOnlyForTheUsualLimit) {
    auto host = connect();
    // Atomic because the host answers from outside this thread while the test changes the flag.
    std::atomic<bool> arrived{false};
    host->setAnswers([&](std::int64_t) {
        return arrived ? QJsonObject{{"error", "cannot access the page"}} : StillLoading();
    });
    host->window(2, "popup");
    const auto sent = std::chrono::steady_clock::now();
    host->tab(12, 2, "http://unreachable.example/", 10);
    // The first question is answered with "still loading". The flag is changed after that, so a
    // later question gets the plain error.
    ASSERT_TRUE(RunEventsUntil([&] { return host->queries() == 1; }));
    arrived = true;
    ASSERT_TRUE(RunEventsUntil([&] { return listed("http://unreachable.example/"); }, std::chrono::seconds(8)))
        << "held back for the loading limit";
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000)) << "the usual limit holds";
    // The page is listed because its time ran out, not because its type became known, so reading
    // the type still fails.
    EXPECT_FALSE(html(window("http://unreachable.example/"))) << "not known: the scanner takes it for HTML";
}

TEST(CompanionSilentPeer, AQuestionNobodyAnswersFailsAfterTheTimeoutAndALateAnswerStillCounts) {
    EnsureApplication();
    TempDir dir;
    CompanionAutomation layer((dir.path / "companion").string());  // the program's own short timeout
    ASSERT_TRUE(layer.listen());
    ScriptedHost host(dir.path / "companion");
    host.hello();
    host.window(2, "popup");
    host.tab(12, 2, "http://ads.example/", 10);
    host.tab(13, 2, "http://ads.example/2", 10);
    // Held back for a while at most; then a scan sees them and has to ask.
    std::vector<ObjectRef> popups;
    // The list is cleared on each try, so the two handles kept at the end come from one and the
    // same scan. The reads below depend on that.
    ASSERT_TRUE(RunEventsUntil([&] {
        popups.clear();
        auto e = layer.enumerate(layer.createShellWindows().value());
        while (auto w = layer.next(e.value())) {
            if (!w.value()) break;
            popups.push_back(*w.value());
        }
        layer.release(e.value());
        return popups.size() == 2;
    }));
    EXPECT_FALSE(layer.isHtmlDocument(layer.document(popups[0]).value())) << "no answer: a failed read";
    // The first read used up the waiting for this scan. With a full timeout for each pop-up, a
    // scan over many silent ones would freeze for the sum of them.
    EXPECT_FALSE(layer.isHtmlDocument(layer.document(popups[1]).value())) << "the same scan waits no more";
    EXPECT_FALSE(layer.menuBar(popups[0]).value()) << "what the picture knows is still answered";

    // The first message the host was sent is the question about the first pop-up. It is answered
    // now, after the read that needed it has already failed.
    const QJsonObject query = host.received().front();
    host.send({{"type", "answer"},
               {"id", query.value("id")},
               {"contentType", "text/html"},
               {"url", "http://ads.example/"},
               {"menubar", false}});
    EXPECT_TRUE(RunEventsUntil([&] {
        // Each try has to begin a new scan: within the old one the silent browser is no longer
        // waited for, and reads fail at once.
        layer.release(layer.enumerate(layer.createShellWindows().value()).value());  // a new scan
        auto known = layer.isHtmlDocument(layer.document(popups[0]).value());
        return known && known.value();
    }));
}

TEST_F(CompanionTest, MessagesSplitAcrossReadsOrJoinedInOneAreTakenWhole) {
    auto host = connect();
    // Three messages in a single write, so one read may bring them all. A reader that took one
    // message per read would leave the tabs lying there.
    host->sendRaw(Frame(Json({{"type", "window"}, {"id", 1}, {"kind", "normal"}})) +
                  Frame(Json({{"type", "tab"}, {"id", 1}, {"windowId", 1}, {"url", "http://a.example/"}})) +
                  Frame(Json({{"type", "tab"}, {"id", 2}, {"windowId", 1}, {"url", "http://b.example/"}})));
    ASSERT_TRUE(RunEventsUntil([&] { return windows().size() == 2; }));

    const std::string split =
        Frame(Json({{"type", "tab"}, {"id", 3}, {"windowId", 1}, {"url", "http://c.example/"}, {"opener", 1}}));
    // Sends all but the last byte, one at a time. Waiting for each to be written and turning the
    // event loop once lets the layer read it by itself, so the message is cut at every place,
    // within its length as well as its text.
    for (std::size_t i = 0; i + 1 < split.size(); ++i) {
        host->sendRaw(split.substr(i, 1));
        host->waitWritten();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(windows().size(), 2u) << "nothing of a message is taken before its last byte";
    host->sendRaw(split.substr(split.size() - 1));
    EXPECT_TRUE(RunEventsUntil([&] { return listed("http://c.example/"); }));
}

TEST_F(CompanionTest, BrokenMessagesEndTheConnectionAndItsPages) {
    struct Case {
        const char* what;
        bool greet;
        std::string bytes;
        const char* said;
    };
    // A message begins with its length in four bytes, the lowest first. 0x50 in the third byte
    // gives 0x50 * 65536 = 5,242,880, which is 5 MiB. Just 1000 bytes follow, so the refusal has
    // to come from the announced length and not from a body that was read in full.
    std::string fiveMiB(4, '\0');
    fiveMiB[2] = 0x50;  // 0x00500000 bytes announced
    const std::vector<Case> cases = {
        {"not JSON", true, Frame(R"({"type":"tab","id":)"), "not a JSON object"},
        {"a JSON array", true, Frame("[1,2]"), "not a JSON object"},
        {"over the size limit", true, fiveMiB + std::string(1000, 'x'), "over the limit"},
        {"no hello first", false, Frame(Json({{"type", "reset"}})), "did not begin with hello"},
        {"another protocol", false, Frame(Json({{"type", "hello"}, {"protocol", 2}})), "another protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host(socket());
        // The cases that do not greet send their bytes as the very first message, where a hello is
        // due. The others first get a page listed, so that its disappearance can be seen.
        if (c.greet) {
            host.hello(100);
            host.window(1, "normal");
            host.tab(1, 1, "http://a.example/");
            ASSERT_TRUE(RunEventsUntil([&] { return listed("http://a.example/"); }));
        }
        ::testing::internal::CaptureStderr();
        host.sendRaw(c.bytes);
        const bool ended = RunEventsUntil([&] { return host.ended(); });
        // The capture is closed before anything is checked. An ASSERT that returned earlier would
        // leave stderr captured, and the next capture could not start.
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find("connection closed"), std::string::npos) << said;
        EXPECT_TRUE(windows().empty()) << "the browser's pages go with it";
    }
}

TEST_F(CompanionTest, UnknownOrIncompleteMessagesAreRefusedAndTheConnectionStays) {
    auto host = connect();
    host->window(1, "normal");
    ::testing::internal::CaptureStderr();
    host->send({{"type", "bogus"}});
    // From here on each tab message has one thing wrong: no id, an id that is no whole number, an
    // address that is a number, an opener of false, and an opener given as text.
    host->send({{"type", "tab"}, {"windowId", 1}, {"url", "http://a.example/"}});
    host->send({{"type", "tab"}, {"id", 1.5}, {"windowId", 1}, {"url", "http://a.example/"}});
    host->send({{"type", "tab"}, {"id", 1}, {"windowId", 1}, {"url", 7}});
    host->send({{"type", "tab"}, {"id", 1}, {"windowId", 1}, {"url", "http://a.example/"}, {"opener", false}});
    host->send({{"type", "tab"}, {"id", 1}, {"windowId", 1}, {"url", "http://a.example/"}, {"opener", "3"}});
    // Messages are read in the order sent, so once this tab is listed the refused ones before it
    // have all been dealt with.
    host->tab(2, 1, "http://b.example/");
    const bool taken = RunEventsUntil([&] { return listed("http://b.example/"); });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(taken) << "the connection goes on";
    EXPECT_FALSE(host->ended());
    EXPECT_NE(said.find("unknown type \"bogus\""), std::string::npos) << said;
    EXPECT_NE(said.find("refused a tab"), std::string::npos) << said;
    EXPECT_EQ(urls(), std::vector<std::string>{"http://b.example/"});
}

TEST_F(CompanionTest, TwoBrowsersAtOnceAndTheSameBrowserConnectingAgainReplacesItsPicture) {
    auto first = connect(100);
    auto second = connect(200);
    first->window(1, "normal");
    first->tab(1, 1, "http://first.example/");
    second->window(1, "normal");
    second->tab(1, 1, "http://second.example/");  // the same ids in another browser
    ASSERT_TRUE(RunEventsUntil([&] { return windows().size() == 2; }));
    // Both browsers number this tab 1, so the tab's id alone cannot tell where the close belongs.
    // The handle has to lead to the connection as well.
    EXPECT_TRUE(layer.quit(window("http://second.example/")));
    EXPECT_TRUE(RunEventsUntil([&] { return second->closedTabs() == std::vector<std::int64_t>{1}; }));
    EXPECT_TRUE(first->closedTabs().empty()) << "closed in the browser that shows it";

    // The first browser's extension restarts: a new host, a new picture.
    auto again = std::make_unique<ScriptedHost>(socket());
    // The same browser process as the first host and sent from the same host process, which makes
    // it a restart and not a second profile.
    again->hello(100);
    again->window(5, "normal");
    again->tab(7, 5, "http://first.example/again");
    EXPECT_TRUE(RunEventsUntil([&] { return first->ended(); })) << "the old connection is let go";
    // The second browser is still connected. Its page is missing because it was told to close
    // above and is not listed while that is under way.
    EXPECT_TRUE(RunEventsUntil([&] { return urls() == std::vector<std::string>{"http://first.example/again"}; }));
}

// Two profiles of one browser each run the companion: two hosts, one browser
// process. Neither replaces the other; each picture goes with its own host.
TEST_F(CompanionTest, TwoProfilesOfOneBrowserAreWatchedSideBySide) {
    auto first = connect(100);
    first->window(1, "normal");
    first->tab(1, 1, "http://first-profile.example/");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Both hosts name browser 100, so the host's own process is what tells them apart. It takes a
    // fork to get a second one: another host in this process would replace the first, as in the
    // test before.
    const pid_t otherHost = fork();
    if (otherHost == 0) {
        ScriptedHost host(socket());
        host.hello(100);
        host.window(2, "normal");
        host.tab(2, 2, "http://second-profile.example/");
        (void)::write(ready[1], "x", 1);
        // The child must not return into the test program. It stays here with its connection open
        // until it is killed.
        for (;;) pause();
    }
    char x;
    // Waits for the byte the child writes after its last message, so the page check starts with
    // the second host up and running.
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    // The two hosts' messages can be read in either order, so the list is sorted before it is
    // compared.
    const auto sortedUrls = [&] {
        auto list = urls();
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_TRUE(RunEventsUntil([&] {
        return sortedUrls() ==
               std::vector<std::string>{"http://first-profile.example/", "http://second-profile.example/"};
    })) << "both profiles' pages are listed";
    EXPECT_FALSE(first->ended()) << "the first profile's host is kept";
    // Killing the child closes its socket without a goodbye, as when a host dies. The wait after
    // it keeps the dead process from lingering.
    kill(otherHost, SIGKILL);
    waitpid(otherHost, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(RunEventsUntil([&] { return urls() == std::vector<std::string>{"http://first-profile.example/"}; }));
}

TEST_F(CompanionTest, ABrowserThatGoesAwayTakesItsPagesAndOneThatComesBackIsSeenAgain) {
    auto host = connect();
    SendPicture(*host);
    ASSERT_TRUE(RunEventsUntil([&] { return windows().size() == 4; }));
    // Destroying the host closes its end of the socket, which is all the layer learns of a browser
    // that goes away.
    host.reset();
    EXPECT_TRUE(RunEventsUntil([&] { return windows().empty() && layer.browserCount() == 0; }));

    host = connect();
    SendPicture(*host);
    EXPECT_TRUE(RunEventsUntil([&] { return windows().size() == 4; }));
    // A reset within a connection replaces the picture too.
    host->send({{"type", "reset"}});
    host->window(9, "normal");
    host->tab(90, 9, "http://only.example/");
    // The exact list shows that the four pages from before the reset are gone. No tabRemoved was
    // sent for them.
    EXPECT_TRUE(RunEventsUntil([&] { return urls() == std::vector<std::string>{"http://only.example/"}; }));
}

TEST_F(CompanionTest, AMegabyteAddressIsKeptOnceAndClosedLikeAnyOther) {
    auto host = connect();
    const std::string huge = "http://ads.example/?" + std::string(1024 * 1024, 'a');
    host->window(2, "popup");
    host->tab(12, 2, huge, 10, "text/html");
    ObjectRef popup = kNullObject;
    ASSERT_TRUE(RunEventsUntil([&] {
        for (auto& [url, ref] : windows())
            if (url.size() == huge.size()) popup = ref;
        return popup != kNullObject;
    }));
    const auto first = layer.locationUrl(popup);
    ASSERT_TRUE(first);
    // Compares what the other tests dereference to get at the text, so equal means the same
    // megabyte in memory and not just equal letters.
    EXPECT_EQ(first.value(), layer.locationUrl(popup).value()) << "the same text for every read, not a copy";
    EXPECT_TRUE(html(popup).value());
    EXPECT_TRUE(layer.quit(popup));
    EXPECT_TRUE(RunEventsUntil([&] { return host->closedTabs() == std::vector<std::int64_t>{12}; }));
}

TEST(CompanionLimitsTest, AddressesBeyondTheBudgetAndBrowsersBeyondTheCountAreRefused) {
    EnsureApplication();
    TempDir dir;
    const auto path = dir.path / "companion";
    CompanionLimits limits;
    limits.browsers = 2;
    // Room for one long address but not for two. The first takes 21 + 1,000,000 = 1,000,021 units
    // and the second 1,000,022, together 2,000,043 against a limit of 1,500,000.
    limits.addressUnits = 1500 * 1000;
    CompanionAutomation layer(path.string(), kPatient, limits);
    ASSERT_TRUE(layer.listen());
    ScriptedHost a(path), b(path);
    a.hello(1);
    b.hello(2);
    ASSERT_TRUE(RunEventsUntil([&] { return layer.browserCount() == 2; }));

    ::testing::internal::CaptureStderr();
    // Browsers 1 and 2 already fill the limit of two, so this one is turned away and they keep
    // their places.
    ScriptedHost third(path);
    third.hello(3);
    const bool refused = RunEventsUntil([&] { return third.ended(); });
    const std::string tooMany = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused);
    EXPECT_NE(tooMany.find("keeps 2 browsers at most"), std::string::npos) << tooMany;

    const std::string first = "http://first.example/" + std::string(1000 * 1000, 'a');
    const std::string second = "http://second.example/" + std::string(1000 * 1000, 'a');
    const auto prefixes = [&] {
        std::vector<std::string> list;
        auto e = layer.enumerate(layer.createShellWindows().value());
        while (auto w = layer.next(e.value())) {
            if (!w.value()) break;
            list.push_back(toUtf8(layer.locationUrl(*w.value()).value()->substr(0, 22)));
        }
        layer.release(e.value());
        return list;
    };
    a.window(1, "normal");
    a.tab(1, 1, first);
    ASSERT_TRUE(RunEventsUntil([&] { return prefixes() == std::vector<std::string>{"http://first.example/a"}; }));
    ::testing::internal::CaptureStderr();
    b.window(1, "normal");
    b.tab(1, 1, second);  // both together would pass the budget for all browsers
    // Sent after the tab that is over the budget: once it is listed, that tab has been refused,
    // and the connection has survived the refusal.
    b.tab(2, 1, "http://small.example/");
    const bool settled = RunEventsUntil([&] { return prefixes().size() == 2; });
    const std::string overBudget = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(settled);
    EXPECT_EQ(prefixes(), (std::vector<std::string>{"http://first.example/a", "http://small.example/"}));
    EXPECT_NE(overBudget.find("addresses over the limit"), std::string::npos) << overBudget;

    a.send({{"type", "tabRemoved"}, {"id", 1}});
    ASSERT_TRUE(RunEventsUntil([&] { return prefixes() == std::vector<std::string>{"http://small.example/"}; }));
    // The browser has to send the tab again, and it now counts as new. That is why it is listed
    // after the small one although its id is lower.
    b.tab(1, 1, second);
    EXPECT_TRUE(RunEventsUntil([&] {
        return prefixes() == std::vector<std::string>{"http://small.example/", "http://second.example/"};
    })) << "room again once the first address has gone";
}

TEST_F(CompanionTest, AFloodOfTabsIsReadABitPerTurnAndKeptWithinItsLimit) {
    auto host = connect();
    // The whole flood is put together first and handed over in one piece, so the layer finds far
    // more waiting than it should read at one go.
    std::string flood = Frame(Json({{"type", "window"}, {"id", 1}, {"kind", "normal"}}));
    // Ten times the limit of 2000. The null opener is what a tab without one sends, and it is
    // accepted, unlike the false and the text refused in the test above.
    for (int i = 1; i <= 20000; ++i) {
        flood += Frame(Json({{"type", "tab"},
                             {"id", i},
                             {"windowId", 1},
                             {"url", QString("http://flood.example/%1").arg(i)},
                             {"opener", QJsonValue()}}));
    }
    // The last message makes room and adds a pop-up the layer asks about:
    // once that question comes, everything before it has been read.
    flood += Frame(Json({{"type", "tabRemoved"}, {"id", 1}}));
    // One removal leaves 1999 pages and the pop-up in this window makes it 2000 again. Without the
    // removal the pop-up would be refused, and the question the test waits for would never come.
    flood += Frame(Json({{"type", "window"}, {"id", 2}, {"kind", "popup"}}));
    flood +=
        Frame(Json({{"type", "tab"}, {"id", 99999}, {"windowId", 2}, {"url", "http://ads.example/"}, {"opener", 2}}));

    int turns = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
    // A timer of 0 ms fires once the waiting events are handled, so its count tells how often the
    // loop came round. Reading the flood in one go would leave it near 0.
    turn.start(0);
    ::testing::internal::CaptureStderr();
    host->sendRaw(std::move(flood));
    const bool read = RunEventsUntil([&] { return host->queries() == 1; });
    const std::string said = ::testing::internal::GetCapturedStderr();
    turn.stop();
    ASSERT_TRUE(read);
    EXPECT_GE(turns, 10) << "the event loop kept turning while the flood was read";
    // The pop-up is held back until its type is known, so it takes this answer to get it listed
    // and the count up to the limit.
    host->send({{"type", "answer"},
                {"id", host->received().back().value("id")},
                {"contentType", "text/html"},
                {"url", "http://ads.example/"}});
    EXPECT_TRUE(RunEventsUntil([&] { return listed("http://ads.example/"); }));
    EXPECT_EQ(windows().size(), 2000u) << "no more pages than the limit";
    // Counts how often the notice appears by searching on from one past the last find. Some 18,000
    // tabs are refused, and the log must say so once, not once for each.
    std::size_t lines = 0;
    for (std::size_t at = said.find("keeps 2000 tabs at most"); at != std::string::npos;
         at = said.find("keeps 2000 tabs at most", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << said;
}

// Removing browsing data. The scripted host runs in this process, so the
// browser that "started" it is this process's parent.
TEST_F(CompanionTest, OnlyABrowserThatTheSystemConfirmsStartedItsHostIsOfferedForCleaning) {
    // The parent is the one process the system will name as having started this host, so a hello
    // with its id can be confirmed. 4242 is a mere claim.
    const long parent = static_cast<long>(getppid());
    auto confirmed = connect(parent);
    auto claiming = connect(4242);  // a hello naming a process that did not start it
    const auto listed = layer.connections();
    // Both hosts are connected and their pages would be listed. What is limited to the confirmed
    // one is the offer to clean.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].browserPid, parent);
    EXPECT_EQ(listed[0].family, BrowserFamily::Chromium);
    EXPECT_EQ(listed[0].extensionId, "ffdnekliahinfognjkighfcfgjkbfhag");
    EXPECT_TRUE(layer.request(4242, TraceKind::History).empty());
    // The condition never holds, so this just turns the event loop for 100 ms. A clear sent by
    // mistake would have time to arrive before the messages are looked through.
    RunEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    for (const QJsonObject& m : claiming->received()) EXPECT_NE(m.value("type").toString(), "clear");
}

TEST_F(CompanionTest, EachRequestEndsDeletedRefusedOrUnansweredByItsDeadline) {
    const long parent = static_cast<long>(getppid());
    auto host = connect(parent);
    // Plays the three endings a request can have: an ok for the cache, an error for the cookies,
    // and no answer at all for the history, which is what an empty optional means here.
    host->setClears([](const QJsonObject& clear) -> std::optional<QJsonObject> {
        const QString kind = clear.value("kinds").toArray().first().toString();
        if (kind == "cache") return QJsonObject{{"ok", true}};
        if (kind == "cookies") return QJsonObject{{"ok", false}, {"error", "cookies are busy"}};
        return std::nullopt;  // history and typed: never answered
    });
    const auto cache = layer.request(parent, TraceKind::Cache);
    const auto cookies = layer.request(parent, TraceKind::Cookies);
    const auto history = layer.request(parent, TraceKind::History);
    ASSERT_EQ(cache.size(), 1u);
    ASSERT_EQ(cookies.size(), 1u);
    ASSERT_EQ(history.size(), 1u);
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    // One deadline is shared by all three requests, and the outcomes come back in the order of the
    // tickets. The two answered ones must not end the wait for the third.
    const auto outcomes = layer.await({cache[0], cookies[0], history[0]}, started + std::chrono::milliseconds(500));
    const std::string said = ::testing::internal::GetCapturedStderr();
    using Outcome = BrowserDataRequests::Outcome;
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::Deleted, Outcome::Refused, Outcome::NoAnswer}));
    EXPECT_GE(std::chrono::steady_clock::now(), started + std::chrono::milliseconds(500))
        << "the silent one was waited for until the deadline";
    EXPECT_NE(said.find("cookies are busy"), std::string::npos) << said;

    std::vector<QString> sent;
    for (const QJsonObject& m : host->received()) {
        if (m.value("type").toString() == "clear") sent.push_back(m.value("kinds").toArray().first().toString());
    }
    EXPECT_EQ(sent, (std::vector<QString>{"cache", "cookies", "history"})) << "one kind per request";

    // A late answer, or one to a request never made, changes nothing.
    host->send({{"type", "cleared"}, {"id", static_cast<qint64>(history[0])}, {"ok", true}});
    // Neither an id that was never given out nor, below, one that is not a number may touch a
    // request or end the connection.
    host->send({{"type", "cleared"}, {"id", 999999}, {"ok", true}});
    host->send({{"type", "cleared"}, {"id", "x"}, {"ok", true}});
    host->waitWritten();
    RunEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(layer.browserCount(), 1u) << "the connection stays";
}

TEST_F(CompanionTest, AnAnswerThatCameWhileTheCleanerWasBusyCountsThoughItLooksAfterTheDeadline) {
    const long parent = static_cast<long>(getppid());
    auto host = connect(parent);
    host->setClears([](const QJsonObject&) -> std::optional<QJsonObject> { return QJsonObject{{"ok", true}}; });
    const auto tickets = layer.request(parent, TraceKind::Cache);
    ASSERT_EQ(tickets.size(), 1u);
    // The answer is in the socket before anything is read: the event loop
    // does not turn while the other profiles are cleaned.
    const auto answered = [&] {
        for (const QJsonObject& m : host->received()) {
            if (m.value("type").toString() == "clear") return true;
        }
        return false;
    };
    // Sleeps instead of using RunEventsUntil, since turning the event loop would let the layer
    // read the answer early and the test would prove nothing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answered() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(answered());
    host->waitWritten();
    // A moment for the answer to cross the socket after the host has written it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The deadline is already 1 ms past when the call begins. The outcome can be Deleted if what
    // lies in the socket is read before the deadline is applied, and would be NoAnswer the other
    // way round.
    const auto outcomes = layer.await(tickets, std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
    EXPECT_EQ(outcomes, std::vector<BrowserDataRequests::Outcome>{BrowserDataRequests::Outcome::Deleted});
}

TEST_F(CompanionTest, ABrowserThatGoesAwayBeforeAnsweringHasNotDeleted) {
    const long parent = static_cast<long>(getppid());
    auto host = connect(parent);
    const auto tickets = layer.request(parent, TraceKind::Cookies);
    ASSERT_EQ(tickets.size(), 1u);
    host->waitWritten();
    host.reset();
    // Refused and not NoAnswer: with the connection gone no answer can come, so the request ends
    // as a failure of its own kind and not as one that ran out of time.
    const auto outcomes = layer.await(tickets, std::chrono::steady_clock::now() + kPatient);
    EXPECT_EQ(outcomes, std::vector<BrowserDataRequests::Outcome>{BrowserDataRequests::Outcome::Refused});
    EXPECT_TRUE(layer.request(parent, TraceKind::Cookies).empty()) << "nothing to send to";
}

TEST_F(CompanionTest, AConnectionFromAnotherUserIsRefused) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The folder and socket are the user's own; opened up here only so the
    // check behind them can be reached.
    ::chmod(dir.path.c_str(), 0755);
    ::chmod(socket().c_str(), 0777);
    ::testing::internal::CaptureStderr();
    // The child takes on another user's id, which cannot be undone in the test process itself. It
    // reports through its exit code: 0 for a connection that was closed, 2 if the user could not
    // be changed, 3 if it could not connect, 4 if it was left connected.
    const pid_t child = fork();
    if (child == 0) {
        if (setuid(65534) != 0) _exit(2);
        ScriptedHost host(socket());
        if (!host.connected()) _exit(3);
        host.hello();
        host.window(1, "normal");
        host.tab(1, 1, "http://other.example/");
        // Up to 1000 rounds of 10 ms, so about 10 s, after which the child gives up and a missing
        // refusal shows as exit code 4.
        for (int i = 0; i < 1000 && !host.ended(); ++i) usleep(10000);
        _exit(host.ended() ? 0 : 4);
    }
    int status = 0;
    // Looks for the child without blocking, because the layer runs on this thread's event loop. A
    // plain wait would stop the layer from refusing the very connection the child is waiting to
    // lose.
    const bool done = RunEventsUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the connection was closed at once";
    EXPECT_NE(said.find("refused a connection from another user"), std::string::npos) << said;
    EXPECT_EQ(layer.browserCount(), 0u);
    EXPECT_TRUE(windows().empty());
}

}  // namespace
}  // namespace tervalon::linux_layer
