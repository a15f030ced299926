#pragma once
// Notification-area icons through Qt's system tray icon. Mouse actions on an
// icon reach its window as the icon's callback message, with the mouse
// message in lParam, the way the program expects them.
//
// A desktop may have no notification area (or not yet, at log-in). An icon
// added then waits and appears as soon as one shows up; until then its window
// is never hidden, only minimised, so that it can always be found again.

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <map>
#include <memory>

#include "platform/linux/desktop/linux_window_procedures.h"
#include "platform/notify_icon.h"

class QTimer;

namespace tervalon::linux_layer {

class QtToolkit;

inline constexpr LParam kWmLButtonUp = 514;
inline constexpr LParam kWmMButtonUp = 520;
// How often a waiting icon looks for a notification area.
inline constexpr int kTrayLookIntervalMs = 2000;

// The mouse message for what the user did to the icon.
LParam MouseMessageFor(QSystemTrayIcon::ActivationReason reason);

class QtNotifyIcon : public NotifyIcon {
public:
    // With a toolkit, the icon's window is kept within reach (see above).
    explicit QtNotifyIcon(LinuxWindowProcedures& procedures, QtToolkit* toolkit = nullptr);
    ~QtNotifyIcon() override;
    bool shellNotifyIcon(std::uint32_t message, const NotifyIconData& data) override;

    // Whether a window can be hidden and found again: it has no icon, or its
    // icon shows in a notification area.
    bool hideable(WindowHandle window) const;

    // The icon shown for a window and identifier, if any (for tests).
    QSystemTrayIcon* icon(WindowHandle window, std::uint32_t id) const;
    // Whether a notification area exists (for tests: a stand-in).
    void setAvailabilityTest(std::function<bool()> available) { available_ = std::move(available); }

private:
    struct Icon {
        std::unique_ptr<QSystemTrayIcon> widget;  // null while it waits for a notification area
        std::uint32_t callback = 0;
        IconHandle picture = 0;
        QString tip;
    };
    void apply(Icon& icon, const NotifyIconData& data);
    void showIcon(WindowHandle window, std::uint32_t id, Icon& icon);
    void lookForNotificationArea();

    LinuxWindowProcedures& procedures_;
    QtToolkit* toolkit_;
    std::function<bool()> available_;
    std::map<std::pair<WindowHandle, std::uint32_t>, Icon> icons_;
    std::unique_ptr<QTimer> look_;
};

}  // namespace tervalon::linux_layer
