/*
 * Keeps one entry per window and identifier, and turns add, modify and delete requests into
 * changes of a system tray icon. An added icon gets its widget at once if a notification area
 * exists; otherwise it waits in the map while a timer looks for one. Clicks travel the other way:
 * the widget's signal becomes the callback message of the icon's window. Through a test set at
 * construction the toolkit asks this map whether a window may be hidden, and it is told when a
 * waiting icon appears.
 */
#include "platform/linux/desktop/qt_notify_icon.h"

#include <QTimer>
#include <cstring>

#include "platform/linux/desktop/qt_toolkit.h"

namespace tervalon::linux_layer {

LParam MouseMessageFor(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Context:
            return kWmRButtonUp;
        case QSystemTrayIcon::DoubleClick:
            return kWmLButtonDblClk;
        case QSystemTrayIcon::MiddleClick:
            return kWmMButtonUp;
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::Unknown:
            break;
    }
    // A single click: passed on, and nothing acts on it.
    return kWmLButtonUp;
}

QtNotifyIcon::QtNotifyIcon(LinuxWindowProcedures& procedures, QtToolkit* toolkit)
    : procedures_(procedures), toolkit_(toolkit), available_(&QSystemTrayIcon::isSystemTrayAvailable) {
    // The toolkit now holds a lambda over this object, so the destructor has to take it back.
    if (toolkit_) toolkit_->setHideableTest([this](WindowHandle window) { return hideable(window); });
}

QtNotifyIcon::~QtNotifyIcon() {
    if (toolkit_) toolkit_->setHideableTest({});
}

QSystemTrayIcon* QtNotifyIcon::icon(WindowHandle window, std::uint32_t id) const {
    auto it = icons_.find({window, id});
    return it == icons_.end() ? nullptr : it->second.widget.get();
}

bool QtNotifyIcon::hideable(WindowHandle window) const {
    // A window with two icons needs both on show: one still waiting makes the answer false. A
    // window without icons falls through the loop and is hideable.
    for (const auto& [key, icon] : icons_) {
        if (key.first == window && (!icon.widget || !available_())) return false;
    }
    return true;
}

void QtNotifyIcon::apply(Icon& icon, const NotifyIconData& data) {
    if (data.uFlags & kNifMessage) icon.callback = data.uCallbackMessage;
    if (data.uFlags & kNifIcon) icon.picture = data.hIcon;
    if (data.uFlags & kNifTip) {
        // The tip may fill the whole array with no terminating null, so the search for one stops
        // at the array's size.
        const std::size_t length = strnlen(data.szTip.data(), data.szTip.size());
        icon.tip = QString::fromUtf8(data.szTip.data(), static_cast<qsizetype>(length));
    }
    // A waiting icon just stores the values; showIcon puts them on the widget later.
    if (!icon.widget) return;
    if (data.uFlags & kNifIcon) icon.widget->setIcon(QtToolkit::iconOf(icon.picture));
    if (data.uFlags & kNifTip) icon.widget->setToolTip(icon.tip);
}

void QtNotifyIcon::showIcon(WindowHandle window, std::uint32_t id, Icon& icon) {
    icon.widget = std::make_unique<QSystemTrayIcon>();
    icon.widget->setIcon(QtToolkit::iconOf(icon.picture));
    icon.widget->setToolTip(icon.tip);
    QObject::connect(icon.widget.get(), &QSystemTrayIcon::activated,
                     [this, window, id](QSystemTrayIcon::ActivationReason reason) {
                         // Looked up anew at each click, since the entry may have been deleted or
                         // given another callback after the widget was made.
                         auto found = icons_.find({window, id});
                         if (found == icons_.end() || found->second.callback == 0) return;
                         procedures_.dispatch(window, found->second.callback, WParam{id}, MouseMessageFor(reason));
                     });
    icon.widget->show();
}

void QtNotifyIcon::lookForNotificationArea() {
    bool waiting = false;
    for (auto& [key, icon] : icons_) {
        if (icon.widget) continue;
        if (!available_()) {
            waiting = true;
            break;
        }
        showIcon(key.first, key.second, icon);
        if (toolkit_) toolkit_->becameHideable(key.first);
    }
    // This also stops the timer when the waiting icons were deleted in the meantime.
    if (!waiting && look_) look_->stop();
}

bool QtNotifyIcon::shellNotifyIcon(std::uint32_t message, const NotifyIconData& data) {
    const auto key = std::make_pair(data.hWnd, data.uID);
    auto it = icons_.find(key);
    switch (message) {
        case kNimAdd: {
            if (it != icons_.end() || data.hWnd == kNoWindow) return false;
            // Stored before the area is checked: an icon that cannot show yet holds its key, so a
            // second add fails and a modify updates what will appear.
            Icon& icon = icons_[key];
            apply(icon, data);
            if (available_()) {
                showIcon(data.hWnd, data.uID, icon);
                return true;
            }
            // No notification area (yet): the add fails, and the icon
            // appears once one does.
            if (!look_) {
                look_ = std::make_unique<QTimer>();
                look_->setInterval(kTrayLookIntervalMs);
                QObject::connect(look_.get(), &QTimer::timeout, [this] { lookForNotificationArea(); });
            }
            look_->start();
            return false;
        }
        case kNimModify:
            if (it == icons_.end()) return false;
            apply(it->second, data);
            return it->second.widget != nullptr;
        case kNimDelete: {
            if (it == icons_.end()) return false;
            // The icon may be removed from inside its own click (the menu's
            // "Exit"): hiding it there would destroy the very widget that is
            // handling the click, so it goes once that event is over.
            QSystemTrayIcon* widget = it->second.widget.release();
            // The widget was released first, so erasing the entry does not destroy it, and the
            // same key can be added again at once.
            icons_.erase(it);
            // A waiting icon is dropped as well, but the answer is false because none was on show.
            if (!widget) return false;
            QTimer::singleShot(0, widget, [widget] {
                widget->hide();
                widget->deleteLater();
            });
            return true;
        }
        default:
            return false;
    }
}

}  // namespace tervalon::linux_layer
