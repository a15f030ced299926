// The notification icon's record and the window procedure that receives its
// mouse messages.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "app/module1.h"
#include "app/tervalon.h"
#include "support/fake_ports.h"
#include "tray/tray_icon.h"

namespace tervalon {
namespace {

using fake::FakePorts;
using fake::FakeWindowProcs;

// Runs the main window on in-memory ports and checks both sides of its tray icon: the records sent
// out when blocking or the window's life changes, and the mouse messages that come back through
// the hooked window procedure. Start installs the hook and adds the icon, so each test calls it
// before sending messages. What the program did is then read from the fakes' records and log, or
// from the window's own state.
std::string TipBytes(const std::array<char, 64>& tip) { return std::string(tip.data(), tip.size()); }

struct TrayTest : ::testing::Test {
    FakePorts fake;
    Tervalon window{fake.ports};
    // The toolkit is asked at each call, so the handle belongs to the window as it stands then.
    WindowHandle hwnd() { return fake.toolkit.hwnd(window); }
};

TEST_F(TrayTest, RecordsForAddModifyAndDeleteAreFilledExactly) {
    window.Start();
    // The handle is taken before Unload so that the delete record, sent during unloading, can
    // still be compared with it.
    const WindowHandle handle = hwnd();
    window.ToggleBlocking();
    window.Unload();
    const auto& r = fake.notifyIcon.records;
    ASSERT_EQ(r.size(), 3u);

    // The tip fills its 64 bytes exactly: 7 letters, a NUL and 56 spaces here, 8 letters, a NUL
    // and 55 spaces below. The padding after the NUL is spaces, which is why whole arrays are
    // compared instead of C strings.
    const std::string enabled = std::string("Enabled") + '\0' + std::string(56, ' ');
    const std::string disabled = std::string("Disabled") + '\0' + std::string(55, ' ');
    struct Expect {
        std::uint32_t message, flags, callback;
        IconHandle icon;
        std::string tip;
    };
    // The delete record carries just the size, window and id; its flags, callback, icon and tip
    // are all zero.
    const Expect expected[] = {
        {kNimAdd, 7, 1400, fake.toolkit.iconHandle(Picture::EnabledIcon), enabled},
        {kNimModify, 7, 1400, fake.toolkit.iconHandle(Picture::DisabledIcon), disabled},
        {kNimDelete, 0, 0, 0, std::string(64, '\0')},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const NotifyIconData& d = r[i].second;
        EXPECT_EQ(r[i].first, expected[i].message);
        EXPECT_EQ(d.cbSize, 88u);
        EXPECT_EQ(d.hWnd, handle);
        EXPECT_EQ(d.uID, 0u);
        EXPECT_EQ(d.uFlags, expected[i].flags);
        EXPECT_EQ(d.uCallbackMessage, expected[i].callback);
        EXPECT_EQ(d.hIcon, expected[i].icon);
        EXPECT_EQ(TipBytes(d.szTip), expected[i].tip) << i;
    }
}

TEST_F(TrayTest, EveryMessageReachesTheSavedProcedureUnchanged) {
    window.Start();
    // The hook keeps the procedure it replaced, and forwarding depends on that saved pointer.
    ASSERT_EQ(Module1::savedWindowProc, &FakeWindowProcs::DefaultProc);
    struct Msg {
        std::uint32_t message;
        WParam wParam;
        LParam lParam;
    };
    // Parameters as wide as a pointer pass whole (an lParam may be an address).
    const WParam topBit = WParam{1} << (8 * sizeof(WParam) - 1);
    for (Msg m : {Msg{15, 1, 2}, Msg{1400, 0, 512}, Msg{1400, 0, 513}, Msg{1400, 0, 514}, Msg{1400, 0, 518},
                  Msg{1400, 0, 517}, Msg{1400, 0, 515}, Msg{16, ~WParam{0}, -7},
                  Msg{17, topBit | 1, std::numeric_limits<LParam>::min() + 3}}) {
        // Emptied for each message, so a size of 1 below means that this message was forwarded
        // once, neither dropped nor doubled.
        fake.windowProcs.reachedDefault.clear();
        const LResult result = fake.windowProcs.send(hwnd(), m.message, m.wParam, m.lParam);
        ASSERT_EQ(fake.windowProcs.reachedDefault.size(), 1u);
        const auto& got = fake.windowProcs.reachedDefault[0];
        EXPECT_EQ(got.window, hwnd());
        EXPECT_EQ(got.message, m.message);
        EXPECT_EQ(got.wParam, m.wParam);
        EXPECT_EQ(got.lParam, m.lParam);
        // The default procedure's result depends on the message: 1400 with lParam 513 gives 1913.
        // A hook that returned a constant would fail here.
        EXPECT_EQ(result, static_cast<LResult>(m.message) + m.lParam) << "its result is returned";
    }
}

TEST_F(TrayTest, RightButtonUpOpensTheMenuAndDoubleClickShows) {
    window.Start();
    // Hidden first, so that the double-click at the end has something to change.
    window.Hide();
    fake.log.clear();
    // None of these mouse messages may open the menu or show the window; 517 and 515, sent below,
    // are the two that act.
    for (LParam mouse : {512, 513, 514, 516, 518}) fake.windowProcs.send(hwnd(), 1400, 0, mouse);
    EXPECT_TRUE(fake.log.matching("toolkit.popupMenu").empty());
    EXPECT_FALSE(window.visible()) << "a single click does nothing";

    fake.windowProcs.send(hwnd(), 1400, 0, 517);
    EXPECT_EQ(fake.log.matching("toolkit.popupMenu"),
              std::vector<std::string>{"toolkit.popupMenu mnuTrayIconPopup default=mnuShow"});
    fake.windowProcs.send(hwnd(), 1400, 0, 515);
    EXPECT_TRUE(window.visible());
}

TEST_F(TrayTest, MenuItemsAndTheirActions) {
    window.Start();
    std::vector<std::string> names;
    // In a menu caption a single ampersand marks the access key, so the doubled one is what
    // displays as "&". The "-" entry is a separator.
    for (MenuItem* item : window.mnuTrayIconPopup.items()) names.push_back(toUtf8(item->caption()));
    EXPECT_EQ(names, (std::vector<std::string>{"Show Options", "Disable", "Help && Website", "-", "Hide Menu", "Exit"}));
    EXPECT_FALSE(window.mnuTrayIconPopup.visible());

    // The fake picks this item when the menu opens, so each 517 stands for a right click followed
    // by a choice.
    fake.toolkit.menuChoice = "mnuHide";
    fake.windowProcs.send(hwnd(), 1400, 0, 517);
    EXPECT_TRUE(window.blocking());
    fake.toolkit.menuChoice = "mnuEnable";
    fake.windowProcs.send(hwnd(), 1400, 0, 517);
    EXPECT_FALSE(window.blocking());
    // The menu item and the button toggle the same state, so their captions have to change
    // together.
    EXPECT_EQ(window.mnuEnable.caption(), window.cmd_Enable.caption());
    fake.toolkit.menuChoice = "mnuExit";
    fake.windowProcs.send(hwnd(), 1400, 0, 517);
    EXPECT_FALSE(window.loaded());
    EXPECT_FALSE(fake.notifyIcon.iconShown);
}

TEST_F(TrayTest, AHookThatCouldNotBeInstalledIsNeitherActedOnNorWrittenBack) {
    fake.windowProcs.failing = {"windowProcs.set"};
    window.Start();
    EXPECT_EQ(Module1::savedWindowProc, nullptr);
    // With the failure lifted and the log emptied, an attempt to put back the null procedure
    // during Unload would show up as a new entry.
    fake.windowProcs.failing.clear();
    fake.log.clear();
    window.Unload();
    EXPECT_TRUE(fake.log.matching("windowProcs.set").empty());
}

TEST_F(TrayTest, AFailedAddIsNotReportedAndTheProgramRunsOn) {
    fake.notifyIcon.failing = {"tray.notify"};
    window.Start();
    EXPECT_TRUE(window.visible());
    EXPECT_TRUE(fake.toolkit.msgBoxes.empty());
    // The scanner does not depend on the icon: one pop-up and one timer tick still give a count of
    // 1.
    fake.browser.addPopup(u"http://ads/");
    window.Timer1.tick();
    EXPECT_EQ(window.blockedCount(), 1);
}

}  // namespace
}  // namespace tervalon
