#include "platform/linux/system_tray.h"

#include <QTimer>
#include <cstring>

#include "platform/linux/qt_toolkit.h"

namespace tervalon::linux_layer {

std::int32_t MouseMessageFor(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Context:
            return static_cast<std::int32_t>(kWmRButtonUp);
        case QSystemTrayIcon::DoubleClick:
            return static_cast<std::int32_t>(kWmLButtonDblClk);
        case QSystemTrayIcon::MiddleClick:
            return kWmMButtonUp;
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::Unknown:
            break;
    }
    // A single click: passed on, and nothing acts on it.
    return kWmLButtonUp;
}

SystemTray::~SystemTray() = default;

QSystemTrayIcon* SystemTray::icon(WindowHandle window, std::uint32_t id) const {
    auto it = icons_.find({window, id});
    return it == icons_.end() ? nullptr : it->second.widget.get();
}

void SystemTray::apply(Icon& icon, const NotifyIconData& data) {
    if (data.uFlags & kNifMessage) icon.callback = data.uCallbackMessage;
    if (data.uFlags & kNifIcon) icon.widget->setIcon(QtToolkit::iconOf(data.hIcon));
    if (data.uFlags & kNifTip) {
        const std::size_t length = strnlen(data.szTip.data(), data.szTip.size());
        icon.widget->setToolTip(QString::fromUtf8(data.szTip.data(), static_cast<qsizetype>(length)));
    }
}

bool SystemTray::shellNotifyIcon(std::uint32_t message, const NotifyIconData& data) {
    const auto key = std::make_pair(data.hWnd, data.uID);
    auto it = icons_.find(key);
    switch (message) {
        case kNimAdd: {
            // Without a notification area the program runs on without an icon.
            if (it != icons_.end() || data.hWnd == kNoWindow || !QSystemTrayIcon::isSystemTrayAvailable()) {
                return false;
            }
            Icon& icon = icons_[key];
            icon.widget = std::make_unique<QSystemTrayIcon>();
            apply(icon, data);
            const WindowHandle window = data.hWnd;
            const std::uint32_t id = data.uID;
            QObject::connect(icon.widget.get(), &QSystemTrayIcon::activated,
                             [this, window, id](QSystemTrayIcon::ActivationReason reason) {
                                 auto found = icons_.find({window, id});
                                 if (found == icons_.end() || found->second.callback == 0) return;
                                 procedures_.dispatch(window, found->second.callback, static_cast<std::int32_t>(id),
                                                      MouseMessageFor(reason));
                             });
            icon.widget->show();
            return true;
        }
        case kNimModify:
            if (it == icons_.end()) return false;
            apply(it->second, data);
            return true;
        case kNimDelete:
            if (it == icons_.end()) return false;
            // The icon may be removed from inside its own click (the menu's
            // "Exit"): hiding it there would destroy the very widget that is
            // handling the click, so it goes once that event is over.
            {
                QSystemTrayIcon* widget = it->second.widget.release();
                QTimer::singleShot(0, widget, [widget] {
                    widget->hide();
                    widget->deleteLater();
                });
            }
            icons_.erase(it);
            return true;
        default:
            return false;
    }
}

}  // namespace tervalon::linux_layer
