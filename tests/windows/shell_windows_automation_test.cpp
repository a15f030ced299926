// The shell's browser windows on their COM calls: the real pop-up scanner
// over the layer, the layer over a scripted ShellWindows of ours registered
// as this process's class. Which windows are told to quit, where a failed
// call lets the scan go on, and every reference released exactly once.

#include "platform/windows/browsers/shell_windows_automation.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blocking/popup_scanner.h"
#include "platform/browsers/browser_collection.h"
#include "shell_test_server.h"
#include "support/fake_ports.h"
#include "support/scan_host.h"
#include "test_browser_window.h"

namespace tervalon {
namespace {

using shell_test::DocumentKind;
using shell_test::kClsidShellWindows;
using shell_test::OpenerKind;
using shell_test::ScriptedWindow;
using shell_test::ShellTestServer;
using windows_layer::ShellWindowsAutomation;

// The scanner over the layer over the scripted shell, registered as the
// ShellWindows class of this process while the rig lives.
struct Rig {
    explicit Rig(std::vector<ScriptedWindow> windows = {}, std::vector<Text> safeSites = {},
                 std::map<std::string, HRESULT> collectionFailures = {}) {
        for (ScriptedWindow& w : windows) server.open(std::move(w));
        server.failing = std::move(collectionFailures);
        registered = CoRegisterClassObject(kClsidShellWindows, server.factory(), CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &cookie);
        layer.emplace();
        host.emplace(fake, *layer);
        for (const Text& entry : safeSites) host->safe.addItem(entry);
    }
    ~Rig() {
        end();
        if (SUCCEEDED(registered)) CoRevokeClassObject(cookie);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void scan() { host->scanner.scan(); }
    // The program goes: the scanner, then the layer.
    void end() {
        host.reset();
        layer.reset();
    }
    int calls(const std::string& call) const {
        int n = 0;
        for (const std::string& c : server.calls) n += c == call;
        return n;
    }

    ShellTestServer server;
    HRESULT registered = E_FAIL;
    DWORD cookie = 0;
    fake::FakePorts fake;
    std::optional<ShellWindowsAutomation> layer;
    std::optional<fake::ScanHost> host;
};

struct ShellWindowsTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// Once the layer is gone nothing of the shell is held, and nothing was
// released twice.
void ExpectAllReleased(Rig& rig, const std::string& what) {
    rig.end();
    EXPECT_EQ(rig.server.outstanding(), 0) << what;
    EXPECT_EQ(rig.server.ledger.overReleases, 0) << what;
}

ScriptedWindow Popup(const wchar_t* address) {
    ScriptedWindow w;
    w.address = address;
    return w;
}
ScriptedWindow Tab(const wchar_t* address) {
    ScriptedWindow w = Popup(address);
    w.menuBar = true;
    w.opener = OpenerKind::Empty;
    return w;
}
ScriptedWindow WithOpener(ScriptedWindow w, OpenerKind opener) {
    w.opener = opener;
    return w;
}
ScriptedWindow WithDocument(ScriptedWindow w, DocumentKind document) {
    w.document = document;
    return w;
}
ScriptedWindow WithMenuBar(ScriptedWindow w) {
    w.menuBar = true;
    return w;
}
ScriptedWindow Failing(ScriptedWindow w, const char* call, HRESULT hr = E_FAIL) {
    w.failing[call] = hr;
    return w;
}

Text Ours(const std::wstring& address) {
    return Text(address.begin(), address.end());
}

TEST_F(ShellWindowsTest, EachScanClosesThePopupsAndGoesOnAfterAFailureWhereTheScanSays) {
    struct Case {
        const char* what;
        std::vector<ScriptedWindow> windows;
        std::vector<Text> safe;
        std::vector<std::wstring> quits;  // told to quit, in order
        std::int32_t count;
        std::vector<Text> listed;
        std::map<std::string, HRESULT> collectionFailures = {};
    };
    const Case cases[] = {
        {"a pop-up", {Popup(L"http://ads.example/a")}, {}, {L"http://ads.example/a"}, 1, {u"http://ads.example/a"}},
        {"two pop-ups in one scan, in the collection's order",
         {Popup(L"http://a.example/"), Tab(L"http://tab.example/"), Popup(L"http://b.example/")},
         {},
         {L"http://a.example/", L"http://b.example/"},
         2,
         {u"http://a.example/", u"http://b.example/"}},
        {"a safe site in other letter case",
         {Popup(L"http://safe.example/page"), Popup(L"http://ads.example/")},
         {u"HTTP://SAFE.EXAMPLE/"},
         {L"http://ads.example/"},
         1,
         {u"http://ads.example/"}},
        {"a menu bar", {WithMenuBar(Popup(L"http://menu.example/"))}, {}, {}, 0, {}},
        {"no opener", {WithOpener(Popup(L"http://own.example/"), OpenerKind::Empty)}, {}, {}, 0, {}},
        {"a null opener value", {WithOpener(Popup(L"http://null.example/"), OpenerKind::Null)}, {}, {}, 0, {}},
        {"a number as opener", {WithOpener(Popup(L"http://number.example/"), OpenerKind::Other)}, {}, {}, 0, {}},
        {"a null opener object counts",
         {WithOpener(Popup(L"http://nullref.example/"), OpenerKind::NullObject)},
         {},
         {L"http://nullref.example/"},
         1,
         {u"http://nullref.example/"}},
        {"an XML document", {WithDocument(Popup(L"http://feed.example/"), DocumentKind::Xml)}, {}, {}, 0, {}},
        {"no document", {WithDocument(Popup(L"http://blank.example/"), DocumentKind::None)}, {}, {}, 0, {}},

        // A failed document read keeps the value of an earlier window of
        // this scan; with none yet, the value is empty, which fails the
        // type test and the pop-up reads: the window counts as a pop-up.
        {"Document fails with no document read yet",
         {Failing(Tab(L"http://tab.example/"), "Document")},
         {},
         {L"http://tab.example/"},
         1,
         {u"http://tab.example/"}},
        {"Document fails after an XML document",
         {WithDocument(Tab(L"http://feed.example/"), DocumentKind::Xml),
          Failing(Popup(L"http://p.example/"), "Document")},
         {},
         {},
         0,
         {}},
        {"Document fails after a tab's page, whose window has no opener",
         {Tab(L"http://tab.example/"), Failing(Popup(L"http://p.example/"), "Document")},
         {},
         {},
         0,
         {}},
        {"Document fails after a pop-up's page",
         {Popup(L"http://a.example/"), Failing(Popup(L"http://p.example/"), "Document")},
         {},
         {L"http://a.example/", L"http://p.example/"},
         2,
         {u"http://a.example/", u"http://p.example/"}},
        {"the type test fails: counted as HTML, and the XML document has no parentWindow",
         {Failing(WithDocument(Popup(L"http://gone.example/"), DocumentKind::Xml), "QueryInterface(DispHTMLDocument)",
                  RPC_E_DISCONNECTED)},
         {},
         {L"http://gone.example/"},
         1,
         {u"http://gone.example/"}},
        {"MenuBar fails",
         {Failing(Tab(L"http://t.example/"), "MenuBar")},
         {},
         {L"http://t.example/"},
         1,
         {u"http://t.example/"}},
        {"parentWindow is not found",
         {Failing(Tab(L"http://t.example/"), "GetIDsOfNames(parentWindow)")},
         {},
         {L"http://t.example/"},
         1,
         {u"http://t.example/"}},
        {"parentWindow cannot be read",
         {Failing(Tab(L"http://t.example/"), "Invoke(parentWindow)")},
         {},
         {L"http://t.example/"},
         1,
         {u"http://t.example/"}},
        {"opener is not found",
         {Failing(Tab(L"http://t.example/"), "GetIDsOfNames(opener)")},
         {},
         {L"http://t.example/"},
         1,
         {u"http://t.example/"}},
        {"opener cannot be read",
         {Failing(Tab(L"http://t.example/"), "Invoke(opener)", DISP_E_EXCEPTION)},
         {},
         {L"http://t.example/"},
         1,
         {u"http://t.example/"}},
        {"the address cannot be read while there are safe sites",
         {Failing(Popup(L"http://a.example/"), "LocationURL")},
         {u"http://never.example/"},
         {},
         0,
         {}},
        {"the address cannot be read and there are no safe sites: counted, not listed, still told to quit",
         {Failing(Popup(L"http://a.example/"), "LocationURL")},
         {},
         {L"http://a.example/"},
         1,
         {}},
        {"Quit fails: the next pop-up is still closed",
         {Failing(Popup(L"http://a.example/"), "Quit"), Popup(L"http://b.example/")},
         {},
         {L"http://b.example/"},
         2,
         {u"http://a.example/", u"http://b.example/"}},
        {"advancing to the second window fails: the scan ends",
         {Popup(L"http://a.example/"), Failing(Popup(L"http://b.example/"), "Next"), Popup(L"http://c.example/")},
         {},
         {L"http://a.example/"},
         1,
         {u"http://a.example/"}},
        {"the second item is no browser window: the scan ends",
         {Popup(L"http://a.example/"),
          Failing(Popup(L"http://b.example/"), "QueryInterface(IWebBrowser2)", E_NOINTERFACE),
          Popup(L"http://c.example/")},
         {},
         {L"http://a.example/"},
         1,
         {u"http://a.example/"}},
        {"the first window cannot be taken", {Failing(Popup(L"http://a.example/"), "Next")}, {}, {}, 0, {}},
        {"the collection cannot be enumerated", {Popup(L"http://a.example/")}, {}, {}, 0, {}, {{"_NewEnum", E_FAIL}}},
        {"the enumeration is no IEnumVARIANT",
         {Popup(L"http://a.example/")},
         {},
         {},
         0,
         {},
         {{"QueryInterface(IEnumVARIANT)", E_NOINTERFACE}}},
        {"the collection cannot be made",
         {Popup(L"http://a.example/")},
         {},
         {},
         0,
         {},
         {{"CreateInstance", CO_E_SERVER_EXEC_FAILURE}}},
    };
    for (const Case& c : cases) {
        Rig rig(c.windows, c.safe, c.collectionFailures);
        ASSERT_EQ(rig.registered, S_OK);
        rig.scan();
        EXPECT_EQ(rig.server.quits, c.quits) << c.what;
        EXPECT_EQ(rig.host->blocks, c.count) << c.what;
        EXPECT_EQ(rig.host->blocked.items(), c.listed) << c.what;
        // Between scans the layer holds the collection and nothing else.
        const long collection = rig.server.collectionsMade > 0 ? 1 : 0;
        EXPECT_EQ(rig.server.outstanding(), collection) << c.what;
        EXPECT_EQ(rig.layer->heldReferences(), static_cast<std::size_t>(collection)) << c.what;
        ExpectAllReleased(rig, c.what);
    }
}

TEST_F(ShellWindowsTest, TheCollectionIsMadeOnceAndAWindowThatQuitIsGoneAtTheNextScan) {
    Rig rig({Popup(L"http://ads.example/"), Tab(L"http://news.example/")});
    rig.scan();
    rig.scan();
    rig.scan();
    EXPECT_EQ(rig.server.collectionsMade, 1);
    EXPECT_EQ(rig.calls("_NewEnum"), 3);
    EXPECT_EQ(rig.server.quits, std::vector<std::wstring>{L"http://ads.example/"});
    EXPECT_EQ(rig.host->blocks, 1);
    EXPECT_EQ(rig.host->count.caption(), u"1 popup ads have been blocked during this session.");
    EXPECT_EQ(rig.calls("Quit http://news.example/"), 0);
    ExpectAllReleased(rig, "three scans");
}

TEST_F(ShellWindowsTest, AWindowStillThereAfterItWasToldToQuitIsBlockedAgain) {
    ScriptedWindow slow = Popup(L"http://slow.example/");
    slow.staysAfterQuit = true;
    Rig rig({slow});
    rig.scan();
    rig.scan();
    EXPECT_EQ(rig.server.quits, (std::vector<std::wstring>{L"http://slow.example/", L"http://slow.example/"}));
    EXPECT_EQ(rig.host->blocks, 2);
    EXPECT_EQ(rig.host->blocked.items(), (std::vector<Text>{u"http://slow.example/", u"http://slow.example/"}));
    EXPECT_EQ(rig.host->count.caption(), u"2 popup ads have been blocked during this session.");
    ExpectAllReleased(rig, "two scans");
}

TEST_F(ShellWindowsTest, AFailedCreationIsTriedAgainInTheSameScanAndAtTheNext) {
    Rig rig({Popup(L"http://ads.example/")}, {}, {{"CreateInstance", CO_E_SERVER_EXEC_FAILURE}});
    rig.scan();
    EXPECT_EQ(rig.calls("CreateInstance"), 2);
    EXPECT_FALSE(rig.host->scanner.shellWindows().has_value());
    rig.server.failing.clear();
    rig.scan();
    EXPECT_EQ(rig.server.collectionsMade, 1);
    EXPECT_EQ(rig.server.quits, std::vector<std::wstring>{L"http://ads.example/"});
    ExpectAllReleased(rig, "a creation tried again");
}

TEST_F(ShellWindowsTest, AFailedAdvanceKeepsTheLastWindowYetReleasesAllTheWalkHeld) {
    Rig rig({Popup(L"http://a.example/"), Failing(Popup(L"http://b.example/"), "Next", RPC_E_DISCONNECTED)});
    rig.scan();
    EXPECT_TRUE(rig.host->scanner.currentWindow().has_value());
    EXPECT_EQ(rig.server.outstanding(), 1) << "the collection only";
    ExpectAllReleased(rig, "a failed advance");
}

// The scanner walks the layer through the collection of every browser
// layer, as the program is wired.
TEST_F(ShellWindowsTest, APopupIsClosedThroughTheCollectionOfBrowserLayers) {
    ShellTestServer server;
    server.open(Popup(L"http://ads.example/"));
    server.open(Tab(L"http://news.example/"));
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(kClsidShellWindows, server.factory(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    {
        fake::FakePorts fake;
        ShellWindowsAutomation layer;
        browsers::BrowserCollection collection({&layer});
        fake::ScanHost host(fake, collection);
        host.scanner.scan();
        host.scanner.scan();
        EXPECT_EQ(server.quits, std::vector<std::wstring>{L"http://ads.example/"});
        EXPECT_EQ(host.blocked.items(), std::vector<Text>{u"http://ads.example/"});
        EXPECT_EQ(server.outstanding(), 1);
    }
    EXPECT_EQ(server.outstanding(), 0);
    EXPECT_EQ(server.ledger.overReleases, 0);
    CoRevokeClassObject(cookie);
}

// The layer's own calls, walked by hand: the first window's handles.
struct Walk {
    ObjectRef collection = kNullObject;
    ObjectRef enumeration = kNullObject;
    ObjectRef window = kNullObject;
};
Walk StartWalk(ShellWindowsAutomation& layer) {
    Walk w;
    auto collection = layer.createShellWindows();
    if (!collection) return w;
    w.collection = *collection;
    auto enumeration = layer.enumerate(w.collection);
    if (!enumeration) return w;
    w.enumeration = *enumeration;
    auto window = layer.next(w.enumeration);
    if (window && *window) w.window = **window;
    return w;
}

TEST_F(ShellWindowsTest, EachCallReportsTheShellsOwnHResult) {
    using Call = std::int32_t (*)(ShellWindowsAutomation&, const Walk&);
    struct Case {
        const char* failing;
        HRESULT hr;
        Call call;
        bool collectionWide = false;
    };
    const HRESULT kOdd = static_cast<HRESULT>(0x8004A1B2u);
    const Case cases[] = {
        {"CreateInstance", CO_E_SERVER_EXEC_FAILURE,
         [](ShellWindowsAutomation& l, const Walk&) { return l.createShellWindows().code(); }, true},
        {"_NewEnum", kOdd, [](ShellWindowsAutomation& l, const Walk& w) { return l.enumerate(w.collection).code(); },
         true},
        {"QueryInterface(IEnumVARIANT)", E_NOINTERFACE,
         [](ShellWindowsAutomation& l, const Walk& w) { return l.enumerate(w.collection).code(); }, true},
        {"Next", RPC_E_DISCONNECTED,
         [](ShellWindowsAutomation& l, const Walk& w) { return l.next(l.enumerate(w.collection).value()).code(); }},
        {"QueryInterface(IWebBrowser2)", E_NOINTERFACE,
         [](ShellWindowsAutomation& l, const Walk& w) { return l.next(l.enumerate(w.collection).value()).code(); }},
        {"Document", E_ACCESSDENIED,
         [](ShellWindowsAutomation& l, const Walk& w) { return l.document(w.window).code(); }},
        {"MenuBar", kOdd, [](ShellWindowsAutomation& l, const Walk& w) { return l.menuBar(w.window).code(); }},
        {"LocationURL", RPC_E_SERVERFAULT,
         [](ShellWindowsAutomation& l, const Walk& w) { return l.locationUrl(w.window).code(); }},
        {"Quit", RPC_E_CALL_REJECTED, [](ShellWindowsAutomation& l, const Walk& w) { return l.quit(w.window).code(); }},
        {"QueryInterface(DispHTMLDocument)", RPC_E_DISCONNECTED,
         [](ShellWindowsAutomation& l, const Walk& w) { return l.isHtmlDocument(*l.document(w.window)).code(); }},
        {"GetIDsOfNames(parentWindow)", DISP_E_UNKNOWNNAME,
         [](ShellWindowsAutomation& l, const Walk& w) {
             return l.parentWindow(Variant::objectRef(*l.document(w.window))).code();
         }},
        {"Invoke(parentWindow)", DISP_E_EXCEPTION,
         [](ShellWindowsAutomation& l, const Walk& w) {
             return l.parentWindow(Variant::objectRef(*l.document(w.window))).code();
         }},
        {"GetIDsOfNames(opener)", kOdd,
         [](ShellWindowsAutomation& l, const Walk& w) {
             return l.opener(*l.parentWindow(Variant::objectRef(*l.document(w.window)))).code();
         }},
        {"Invoke(opener)", E_ACCESSDENIED,
         [](ShellWindowsAutomation& l, const Walk& w) {
             return l.opener(*l.parentWindow(Variant::objectRef(*l.document(w.window)))).code();
         }},
    };
    for (const Case& c : cases) {
        Rig rig({Popup(L"http://a.example/")});
        Walk walk = StartWalk(*rig.layer);
        ASSERT_NE(walk.window, kNullObject) << c.failing;
        if (c.collectionWide) {
            rig.server.failing[c.failing] = c.hr;
        } else {
            rig.server.openWindows()[0]->script.failing[c.failing] = c.hr;
        }
        if (std::string(c.failing) == "CreateInstance") rig.layer->release(walk.collection);
        EXPECT_EQ(c.call(*rig.layer, walk), static_cast<std::int32_t>(c.hr)) << c.failing;
        ExpectAllReleased(rig, c.failing);
    }
}

TEST_F(ShellWindowsTest, ValuesReachTheScannerAsItSeesThem) {
    const std::wstring address = L"http://caf\u00e9.example/\U0001F600?q=1";
    Rig rig({WithDocument(Popup(L"http://none.example/"), DocumentKind::None),
             WithDocument(Popup(L"http://feed.example/"), DocumentKind::Xml), Popup(address.c_str())});
    ShellWindowsAutomation& layer = *rig.layer;
    Walk walk = StartWalk(layer);
    ASSERT_NE(walk.window, kNullObject);

    EXPECT_EQ(*layer.document(walk.window), kNullObject) << "no document: a null reference";
    EXPECT_FALSE(*layer.isHtmlDocument(kNullObject));
    const ObjectRef xml = **layer.next(walk.enumeration);
    EXPECT_FALSE(*layer.isHtmlDocument(*layer.document(xml)));
    const ObjectRef html = **layer.next(walk.enumeration);
    const ObjectRef page = *layer.document(html);
    EXPECT_TRUE(*layer.isHtmlDocument(page));
    EXPECT_FALSE(*layer.menuBar(html));
    EXPECT_EQ(**layer.locationUrl(html), Ours(address)) << "UTF-16 as it came";
    EXPECT_FALSE(layer.next(walk.enumeration)->has_value()) << "the end";

    const auto parent = layer.parentWindow(Variant::objectRef(page));
    ASSERT_TRUE(parent.ok());
    ASSERT_EQ(parent->type, Variant::Type::Object);
    EXPECT_NE(parent->object, kNullObject);
    EXPECT_EQ(layer.parentWindow(Variant::empty()).code(), static_cast<std::int32_t>(E_POINTER))
        << "an empty value holds no object";
    EXPECT_EQ(layer.document(walk.enumeration).code(), static_cast<std::int32_t>(E_HANDLE));

    ExpectAllReleased(rig, "values");
}

// What "opener" gives, for each kind the script window can answer.
TEST_F(ShellWindowsTest, OpenerValuesBecomeTheKindsTheScannerTells) {
    struct Opener {
        OpenerKind kind;
        Variant::Type type;
        bool nullObject;
    };
    for (const Opener& o :
         {Opener{OpenerKind::Object, Variant::Type::Object, false},
          Opener{OpenerKind::NullObject, Variant::Type::Object, true},
          Opener{OpenerKind::Empty, Variant::Type::Empty, true}, Opener{OpenerKind::Null, Variant::Type::Null, true},
          Opener{OpenerKind::Other, Variant::Type::Other, true}}) {
        Rig one({WithOpener(Popup(L"http://o.example/"), o.kind)});
        Walk w = StartWalk(*one.layer);
        const auto opener =
            one.layer->opener(*one.layer->parentWindow(Variant::objectRef(*one.layer->document(w.window))));
        ASSERT_TRUE(opener.ok());
        EXPECT_EQ(opener->type, o.type);
        EXPECT_EQ(opener->object == kNullObject, o.nullObject);
        ExpectAllReleased(one, "opener");
    }
}

TEST_F(ShellWindowsTest, AnEnumerationTakesWhatItHandedOutWithItAndTheLayerTheRest) {
    Rig rig({Popup(L"http://a.example/"), Popup(L"http://b.example/")});
    ShellWindowsAutomation& layer = *rig.layer;
    Walk first = StartWalk(layer);
    const ObjectRef page = *layer.document(first.window);
    (void)layer.opener(*layer.parentWindow(Variant::objectRef(page)));
    const ObjectRef second = *layer.enumerate(first.collection);
    (void)layer.document(**layer.next(second));
    EXPECT_EQ(layer.heldReferences(), 9u) << "collection, 2 enumerations, 2 windows, 2 documents, 1 parent window, "
                                             "1 opener";
    layer.release(first.enumeration);
    EXPECT_EQ(layer.heldReferences(), 4u) << "collection, the second enumeration, its window and document";
    EXPECT_EQ(layer.document(first.window).code(), static_cast<std::int32_t>(E_HANDLE)) << "gone with its walk";
    // The second walk is never released: the layer lets it go at its end.
    ExpectAllReleased(rig, "a walk left open");
}

}  // namespace
}  // namespace tervalon
