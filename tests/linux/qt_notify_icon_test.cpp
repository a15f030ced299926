// The notification icon's events as the program's messages, and the window
// procedures they pass through.

#include "platform/linux/desktop/qt_notify_icon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QWidget>
#include <cstring>

#include "platform/linux/desktop/qt_toolkit.h"

namespace tervalon::linux_layer {
namespace {

std::vector<std::array<std::int64_t, 4>> received;
LResult Recorder(WindowHandle w, std::uint32_t m, WParam wp, LParam lp) {
    received.push_back({w, m, static_cast<std::int64_t>(wp), lp});
    return 7;
}

TEST(QtNotifyIcon, EventsBecomeTheMouseMessagesTheProgramActsOn) {
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        LParam message;
    };
    for (Case c : {Case{QSystemTrayIcon::Context, 517}, Case{QSystemTrayIcon::DoubleClick, 515},
                   Case{QSystemTrayIcon::Trigger, 514}, Case{QSystemTrayIcon::MiddleClick, 520},
                   Case{QSystemTrayIcon::Unknown, 514}}) {
        EXPECT_EQ(MouseMessageFor(c.reason), c.message) << c.reason;
    }
}

TEST(WindowProcedures, MessagesGoThroughTheInstalledProcedureAndBack) {
    received.clear();
    LinuxWindowProcedures procs;
    EXPECT_EQ(procs.setWindowProc(kNoWindow, &Recorder), nullptr);
    const WindowProc previous = procs.setWindowProc(5, &Recorder);
    EXPECT_EQ(previous, &LinuxWindowProcedures::DefaultProc);
    EXPECT_EQ(procs.dispatch(5, 1400, 0, 517), 7);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::array<std::int64_t, 4>{5, 1400, 0, 517}));
    EXPECT_EQ(procs.setWindowProc(5, previous), &Recorder);
    EXPECT_EQ(procs.dispatch(5, 1400, 0, 517), 0);
    EXPECT_EQ(received.size(), 1u);
}

TEST(QtNotifyIcon, WithoutANotificationAreaTheAddFailsQuietly) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);  // offscreen: no notification area
    LinuxWindowProcedures procs;
    QtNotifyIcon tray(procs);
    NotifyIconData data;
    data.hWnd = 5;
    data.uFlags = kNifMessage | kNifIcon | kNifTip;
    data.uCallbackMessage = 1400;
    EXPECT_FALSE(tray.shellNotifyIcon(kNimAdd, data));
    EXPECT_FALSE(tray.shellNotifyIcon(kNimModify, data));
    EXPECT_FALSE(tray.shellNotifyIcon(kNimDelete, data));
    EXPECT_EQ(tray.icon(5, 0), nullptr);
}

class PlainForm : public Form {
public:
    explicit PlainForm(Toolkit& toolkit) : Form(toolkit, "PlainForm") {
        setDesign({.caption = u"Plain", .clientWidth = 1500, .clientHeight = 1500}, Picture::EnabledIcon);
    }
};

TEST(QtNotifyIcon, AnIconAddedWithoutANotificationAreaAppearsWhenOneDoesAndItsWindowStaysWithinReach) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    LinuxWindowProcedures procs;
    QtToolkit toolkit;
    QtNotifyIcon tray(procs, &toolkit);
    bool available = false;  // as at log-in, before the panel has started
    tray.setAvailabilityTest([&] { return available; });
    PlainForm form(toolkit);
    form.Show();
    QWidget* window = toolkit.widgetOf(form);

    NotifyIconData data;
    data.hWnd = toolkit.hwnd(form);
    data.uFlags = kNifMessage | kNifIcon | kNifTip;
    data.uCallbackMessage = 1400;
    data.hIcon = toolkit.iconHandle(Picture::EnabledIcon);
    std::strcpy(data.szTip.data(), "Enabled");
    EXPECT_FALSE(tray.shellNotifyIcon(kNimAdd, data));
    EXPECT_EQ(tray.icon(data.hWnd, 0), nullptr);
    EXPECT_FALSE(tray.hideable(data.hWnd));
    EXPECT_TRUE(tray.hideable(data.hWnd + 1));  // a window without an icon

    // Hidden, it could not be found again: it waits minimised.
    form.Hide();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    std::strcpy(data.szTip.data(), "Disabled");
    EXPECT_FALSE(tray.shellNotifyIcon(kNimModify, data));

    available = true;
    const QDeadlineTimer deadline(30000);
    while (!tray.icon(data.hWnd, 0) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    QSystemTrayIcon* icon = tray.icon(data.hWnd, 0);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->toolTip(), "Disabled");
    EXPECT_TRUE(tray.hideable(data.hWnd));
    EXPECT_FALSE(window->isVisible());  // the hide it stood in for

    // Should the notification area go away, the window stays within reach.
    available = false;
    EXPECT_FALSE(tray.hideable(data.hWnd));
    EXPECT_TRUE(tray.shellNotifyIcon(kNimDelete, data));
    EXPECT_TRUE(tray.hideable(data.hWnd));
}

}  // namespace
}  // namespace tervalon::linux_layer
