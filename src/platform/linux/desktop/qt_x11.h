#pragma once
// What Qt does not say to an X11 window manager by itself.

class QWidget;

namespace tervalon::linux_layer {

// Asks the window manager to leave the window out of the taskbar, or to list
// it there again (_NET_WM_STATE_SKIP_TASKBAR). Does nothing off X11.
void SetSkipTaskbar(QWidget& window, bool skip);

}  // namespace tervalon::linux_layer
