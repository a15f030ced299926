// Two browser layers walked as one collection by the real scanner: each
// layer's pages in turn, every call reaching the layer that owns the handle,
// and a layer that fails leaving the other's pages to be judged.

#include "platform/browsers/browser_collection.h"

#include <gtest/gtest.h>

#include "support/fake_ports.h"
#include "support/scan_host.h"

namespace tervalon::linux_layer {

using browsers::BrowserCollection;
namespace {

// The layers list their windows in opposite order: the first shows its tab at index 0 and its
// pop-up at 1, the second its pop-up at 0 and its tab at 1. The tests rely on these indexes. The
// members are built in the order they are declared, so the log, the layers and the collection must
// stay ahead of what uses them.
struct TwoLayers {
    TwoLayers() {
        first.addTab(u"http://first.example/");
        first.addPopup(u"http://ads.first.example/");
        second.addPopup(u"http://ads.second.example/");
        second.addTab(u"http://second.example/");
        first.logCalls = second.logCalls = false;
    }
    fake::CallLog log;
    // Both hand out the same handles for their windows.
    fake::FakeBrowser first{log};
    fake::FakeBrowser second{log};
    BrowserCollection collection{{&first, &second}};
    fake::FakePorts fake;
    fake::ScanHost host{fake, collection};
};

TEST(BrowserCollectionTest, TheScannerClosesThePopupsOfEveryLayerInTheLayerThatShowsThem) {
    TwoLayers l;
    ASSERT_EQ(l.first.windows[0].id, l.second.windows[0].id) << "the layers' own handles overlap";
    l.host.scanner.scan();
    EXPECT_EQ(l.host.blocked.items(), (std::vector<Text>{u"http://ads.first.example/", u"http://ads.second.example/"}));
    EXPECT_EQ(l.first.windows[1].quitCalls, 1);
    EXPECT_EQ(l.second.windows[0].quitCalls, 1);
    // The two windows added here as tabs. Their counts are summed, so a quit that reached either
    // one, for instance through the right handle in the wrong layer, makes the sum more than 0.
    EXPECT_EQ(l.first.windows[0].quitCalls + l.second.windows[1].quitCalls, 0);
    EXPECT_EQ(l.first.openEnumerations, 0) << "each layer's enumeration is released";
    EXPECT_EQ(l.second.openEnumerations, 0);
}

TEST(BrowserCollectionTest, ALayerThatFailsDoesNotHideTheOther) {
    struct Case {
        const char* what;
        std::function<void(fake::FakeBrowser&)> fail;
    };
    // The first three cases fail calls on the layer itself, the last one on its window 0. There
    // the tab is handed out before the walk breaks off, and the pop-up at index 1 is still out of
    // reach.
    const std::vector<Case> cases = {
        {"its collection cannot be made", [](fake::FakeBrowser& b) { b.failing = {"create"}; }},
        {"its enumeration fails", [](fake::FakeBrowser& b) { b.failing = {"enumerate"}; }},
        {"its first window fails", [](fake::FakeBrowser& b) { b.failing = {"first"}; }},
        {"its advance fails", [](fake::FakeBrowser& b) { b.windows[0].failing = {"next"}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TwoLayers l;
        c.fail(l.first);
        l.host.scanner.scan();
        EXPECT_EQ(l.host.blocked.items(), std::vector<Text>{u"http://ads.second.example/"});
        // Mended, the layer is walked again (its collection made anew).
        l.first.failing.clear();
        l.first.windows[0].failing.clear();
        l.host.scanner.scan();
        // The count covers both scans: the failing one must not have closed the pop-up, and the
        // one after the repair closes it once.
        EXPECT_EQ(l.first.windows[1].quitCalls, 1);
    }
}

TEST(BrowserCollectionTest, NoLayerWithACollectionIsAFailedCreation) {
    TwoLayers l;
    l.first.failing = l.second.failing = {"create"};
    EXPECT_FALSE(l.collection.createShellWindows());
    l.second.failing.clear();
    EXPECT_TRUE(l.collection.createShellWindows());
}

TEST(BrowserCollectionTest, ValuesCarryTheirLayerAndUnknownHandlesFail) {
    TwoLayers l;
    // The second layer's tab, which comes last in the walk and so is windows[3] below.
    l.second.windows[1].document = kNullObject;
    auto walk = l.collection.enumerate(l.collection.createShellWindows().value());
    std::vector<ObjectRef> windows;
    while (auto w = l.collection.next(walk.value())) {
        // Two different ends: a failed call stops the loop in its condition, while a call that
        // succeeds with no window marks the end of the collection.
        if (!w.value()) break;
        windows.push_back(*w.value());
    }
    l.collection.release(walk.value());
    ASSERT_EQ(windows.size(), 4u);
    std::vector<Text> urls;
    for (ObjectRef w : windows) urls.push_back(*l.collection.locationUrl(w).value());
    EXPECT_EQ(urls, (std::vector<Text>{u"http://first.example/", u"http://ads.first.example/",
                                       u"http://ads.second.example/", u"http://second.example/"}));

    const auto openerOf = [&](ObjectRef w) {
        // Each step feeds the collection a handle the collection gave out itself, so the opener is
        // reached through three mapped calls in a row.
        const Variant doc = Variant::objectRef(l.collection.document(w).value());
        return l.collection.opener(l.collection.parentWindow(doc).value());
    };
    EXPECT_EQ(openerOf(windows[0]).value(), Variant::empty()) << "a value that is no object passes as it is";
    EXPECT_EQ(openerOf(windows[2]).value().type, Variant::Type::Object);
    EXPECT_NE(openerOf(windows[2]).value().object, l.second.windows[0].opener.object) << "mapped, not the layer's own";
    EXPECT_EQ(l.collection.document(windows[3]).value(), kNullObject) << "a null document stays null";

    EXPECT_FALSE(l.collection.locationUrl(kNullObject));
    // Setting the low four bits turns a good handle into one that names a layer beyond the two in
    // the collection. The call has to fail before any layer is picked by it.
    EXPECT_FALSE(l.collection.quit(windows[0] | 0xf)) << "no such layer";
    EXPECT_FALSE(l.collection.parentWindow(Variant::null()));
    // A window's handle is not an enumeration's, so there is nothing to advance.
    EXPECT_FALSE(l.collection.next(windows[0]));
}

TEST(BrowserCollectionTest, EveryLayerCanAskForAScan) {
    TwoLayers l;
    int scans = 0;
    l.collection.setPageReadyHandler([&] { ++scans; });
    l.first.pageReady();
    l.second.pageReady();
    EXPECT_EQ(scans, 2);
}

}  // namespace
}  // namespace tervalon::linux_layer
