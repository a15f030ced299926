// Exempting a blocked address from the main window's list.

#include <gtest/gtest.h>

#include "app/tervalon.h"
#include "blocking/frm_unblock.h"
#include "support/fake_ports.h"

namespace tervalon {
namespace {

using fake::FakePorts;

// Follows a blocked address from the main window's list through the unblock dialog. The address is
// split into a host, which the dialog displays, and a site prefix, which goes to the safe list
// unless the full address is chosen. Double-clicking a line opens the dialog modally, so the
// fixture hands over a script that plays the user while it is open. The tests then look at the
// safe list, the shell calls and the next scan.
TEST(SplitAddress, HostAndSitePrefixByTheFirstDoubleSlashAndTheNextSlash) {
    struct Case {
        const char16_t* address;
        const char16_t* host;
        const char16_t* prefix;
    };
    const Case cases[] = {
        {u"http://ads.example/path/x?y=1", u"ads.example", u"http://ads.example"},
        {u"http://ads.example", u"ads.example", u"http://ads.example"},
        {u"file:///etc/x", u"", u"file://"},
        {u"about:blank", u"about:blank", u"about:blank"},
        {u"host/path", u"ost", u"host"},  // no "//": the host runs from the 2nd character
        {u"/x", u"/x", u"/x"},            // no "/" after the first character
        {u"http://", u"", u"http://"},
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        const AddressParts parts = SplitAddress(c.address);
        EXPECT_EQ(parts.host, c.host) << toUtf8(c.address);
        EXPECT_EQ(parts.sitePrefix, c.prefix) << toUtf8(c.address);
    }
}

struct UnblockTest : ::testing::Test {
    FakePorts fake;
    Tervalon window{fake.ports};
    void SetUp() override {
        window.Start();
        window.List1.addItem(u"http://ads.example/a/b");
        window.List1.addItem(u"javascript:alert(1)");
    }
    // Double-clicks line i and, while the dialog is open, does what script says.
    void open(int i, std::function<void(frmUnblock&)> script) {
        // The hook runs inside dblClick and refers to this call's script, so it has to be set
        // again before any later dialog opens. The cast holds because the double-click opens a
        // frmUnblock.
        fake.toolkit.onModal = [&](Form& f) {
            if (script) script(static_cast<frmUnblock&>(f));
        };
        window.List1.setListIndex(i);
        window.List1.dblClick();
    }
};

TEST_F(UnblockTest, OpensFreshForTheSelectedAddress) {
    open(0, [](frmUnblock& d) {
        EXPECT_EQ(d.caption(), u"Unblock Popups From ads.example");
        EXPECT_EQ(d.Label1.caption(), u"ads.example");
        EXPECT_EQ(d.Label2.caption(), u"http://ads.example/a/b");
        EXPECT_TRUE(d.Option1.value());
        EXPECT_FALSE(d.Option2.value());
        // The two options exclude each other: choosing the address clears the site.
        d.Option2.setValue(true);
        EXPECT_FALSE(d.Option1.value());
    });
    // The choice of Option2 in the first opening must not carry over.
    open(0, [](frmUnblock& d) { EXPECT_TRUE(d.Option1.value()) << "every opening starts with the site"; });
    EXPECT_EQ(window.List2.listCount(), 0);
}

TEST_F(UnblockTest, OkAddsTheSiteOrTheAddressAndAddsAgainWhenAlreadyThere) {
    // The safe list is not checked for duplicates, so two confirmations for the same site leave
    // two equal lines.
    open(0, [](frmUnblock& d) { d.OKButton.click(); });
    open(0, [](frmUnblock& d) { d.OKButton.click(); });
    open(0, [](frmUnblock& d) {
        d.Option2.setValue(true);
        d.OKButton.click();
    });
    EXPECT_EQ(window.List2.items(),
              (std::vector<Text>{u"http://ads.example", u"http://ads.example", u"http://ads.example/a/b"}));
    fake.browser.addPopup(u"HTTP://ADS.EXAMPLE/other");
    window.Timer1.tick();
    EXPECT_EQ(window.blockedCount(), 0) << "the next scan spares the site";
}

TEST_F(UnblockTest, CancelCloseBoxAndRunWebpageAddNothing) {
    // None of the three ways out touches the safe list, and of them just Command1 reaches the
    // shell.
    open(0, [](frmUnblock& d) { d.CancelButton.click(); });
    open(0, nullptr);  // closed with its close box
    open(0, [](frmUnblock& d) { d.Command1.click(); });
    EXPECT_EQ(window.List2.listCount(), 0);
    ASSERT_EQ(fake.shell.executed.size(), 1u);
    EXPECT_EQ(fake.shell.executed[0].file, u"http://ads.example/a/b");
    EXPECT_EQ(fake.shell.executed[0].verb, u"Open");
    EXPECT_EQ(fake.shell.executed[0].show, 3);
}

TEST_F(UnblockTest, RunWebpageOpensOnlyWebAddresses) {
    for (const char16_t* address : {u"javascript:alert(1)", u"file:///etc/passwd", u"/usr/bin/xterm",
                                    u"smb://host/share", u"httpx://a"}) {
        EXPECT_FALSE(IsWebAddress(address)) << toUtf8(address);
    }
    for (const char16_t* address : {u"http://a/", u"HTTPS://a/", u"Http://a"}) {
        EXPECT_TRUE(IsWebAddress(address)) << toUtf8(address);
    }
    // Set inside the script, so it also proves that the dialog opened and the click was made.
    bool closed = false;
    open(1, [&](frmUnblock& d) {
        d.Command1.click();
        closed = !d.loaded();
    });
    EXPECT_TRUE(closed) << "the dialog closes as it would otherwise";
    EXPECT_TRUE(fake.shell.executed.empty());
}

TEST_F(UnblockTest, NoSelectionDoesNothing) {
    // An index of -1 means that no line is selected; the dialog must not even be loaded.
    window.List1.setListIndex(-1);
    window.List1.dblClick();
    EXPECT_TRUE(fake.log.matching("toolkit.load frmUnblock").empty());
}

}  // namespace
}  // namespace tervalon
