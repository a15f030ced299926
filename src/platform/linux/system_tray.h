#pragma once
// Notification-area icons through Qt's system tray icon. Mouse actions on an
// icon reach its window as the icon's callback message, with the mouse
// message in lParam, the way the program expects them.

#include <QObject>
#include <QSystemTrayIcon>
#include <map>
#include <memory>

#include "platform/linux/window_procedures.h"
#include "platform/notify_icon.h"

namespace tervalon::linux_layer {

inline constexpr std::int32_t kWmLButtonUp = 514;
inline constexpr std::int32_t kWmMButtonUp = 520;

// The mouse message for what the user did to the icon.
std::int32_t MouseMessageFor(QSystemTrayIcon::ActivationReason reason);

class SystemTray : public NotifyIcon {
public:
    explicit SystemTray(LinuxWindowProcedures& procedures) : procedures_(procedures) {}
    ~SystemTray() override;
    bool shellNotifyIcon(std::uint32_t message, const NotifyIconData& data) override;

    // The icon shown for a window and identifier, if any (for tests).
    QSystemTrayIcon* icon(WindowHandle window, std::uint32_t id) const;

private:
    struct Icon {
        std::unique_ptr<QSystemTrayIcon> widget;
        std::uint32_t callback = 0;
    };
    void apply(Icon& icon, const NotifyIconData& data);

    LinuxWindowProcedures& procedures_;
    std::map<std::pair<WindowHandle, std::uint32_t>, Icon> icons_;
};

}  // namespace tervalon::linux_layer
