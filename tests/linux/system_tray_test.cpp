// The notification icon's events as the program's messages, and the window
// procedures they pass through.

#include "platform/linux/system_tray.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace tervalon::linux_layer {
namespace {

// Kept outside the tests because Recorder is installed by its address and can capture nothing. A
// test that counts entries clears it first.
std::vector<std::array<std::int32_t, 4>> received;
// Returns 7 so that a dispatch which reached it can be told from one that reached the default
// procedure, which answers 0.
std::int32_t Recorder(WindowHandle w, std::uint32_t m, std::int32_t wp, std::int32_t lp) {
    received.push_back({static_cast<std::int32_t>(w), static_cast<std::int32_t>(m), wp, lp});
    return 7;
}

TEST(SystemTray, EventsBecomeTheMouseMessagesTheProgramActsOn) {
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        std::int32_t message;
    };
    // A reason with no message of its own, such as Unknown, gets the same 514 as Trigger.
    for (Case c : {Case{QSystemTrayIcon::Context, 517}, Case{QSystemTrayIcon::DoubleClick, 515},
                   Case{QSystemTrayIcon::Trigger, 514}, Case{QSystemTrayIcon::MiddleClick, 520},
                   Case{QSystemTrayIcon::Unknown, 514}}) {
        EXPECT_EQ(MouseMessageFor(c.reason), c.message) << c.reason;
    }
}

TEST(WindowProcedures, MessagesGoThroughTheInstalledProcedureAndBack) {
    received.clear();
    LinuxWindowProcedures procs;
    // There is no window to install a procedure for, so nothing is replaced and nullptr comes
    // back.
    EXPECT_EQ(procs.setWindowProc(kNoWindow, &Recorder), nullptr);
    const WindowProc previous = procs.setWindowProc(5, &Recorder);
    // A window without a procedure so far reports the default one, so a caller can always put back
    // what it was given.
    EXPECT_EQ(previous, &LinuxWindowProcedures::DefaultProc);
    EXPECT_EQ(procs.dispatch(5, 1400, 0, 517), 7);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::array<std::int32_t, 4>{5, 1400, 0, 517}));
    EXPECT_EQ(procs.setWindowProc(5, previous), &Recorder);
    // With the default procedure back the answer is 0, and the count below stays at 1.
    EXPECT_EQ(procs.dispatch(5, 1400, 0, 517), 0);
    EXPECT_EQ(received.size(), 1u);
}

TEST(SystemTray, WithoutANotificationAreaTheAddFailsQuietly) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);  // offscreen: no notification area
    LinuxWindowProcedures procs;
    SystemTray tray(procs);
    NotifyIconData data;
    data.hWnd = 5;
    data.uFlags = kNifMessage | kNifIcon | kNifTip;
    data.uCallbackMessage = 1400;
    EXPECT_FALSE(tray.shellNotifyIcon(kNimAdd, data));
    // The failed add left no icon behind, so there is nothing to change or delete either.
    EXPECT_FALSE(tray.shellNotifyIcon(kNimModify, data));
    EXPECT_FALSE(tray.shellNotifyIcon(kNimDelete, data));
    EXPECT_EQ(tray.icon(5, 0), nullptr);
}

}  // namespace
}  // namespace tervalon::linux_layer
