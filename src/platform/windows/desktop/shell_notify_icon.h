#pragma once
// The notification-area icon through Shell_NotifyIconA. The shell reports
// mouse actions on it to its window as the callback message. A restarted
// taskbar (Explorer's "TaskbarCreated" message) gets the icons back.

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <functional>
#include <map>
#include <utility>

#include "platform/notify_icon.h"

namespace tervalon::windows_layer {

class ShellNotifyIcon : public NotifyIcon {
public:
    // The shell's call; tests put a recorder in its place.
    using Call = std::function<BOOL(DWORD, NOTIFYICONDATAA*)>;
    explicit ShellNotifyIcon(Call call = &Shell_NotifyIconA);
    bool shellNotifyIcon(std::uint32_t message, const NotifyIconData& data) override;

    // A message that reached the program's application window.
    void windowMessage(UINT message);

    // The system's form of the record: the 88-byte one on 32-bit Windows,
    // the same fields with 64-bit handles on 64-bit Windows.
    static NOTIFYICONDATAA SystemRecord(const NotifyIconData& data);

private:
    Call call_;
    UINT taskbarCreated_;
    // The icons that are there, as last added or changed.
    std::map<std::pair<WindowHandle, std::uint32_t>, NotifyIconData> shown_;
};

}  // namespace tervalon::windows_layer
