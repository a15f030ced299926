#include "platform/linux/desktop/linux_window_procedures.h"

namespace tervalon::linux_layer {

WindowProc LinuxWindowProcedures::setWindowProc(WindowHandle window, WindowProc proc) {
    if (window == kNoWindow || proc == nullptr) return nullptr;
    auto it = installed_.find(window);
    WindowProc previous = it == installed_.end() ? &DefaultProc : it->second;
    installed_[window] = proc;
    return previous;
}

LResult LinuxWindowProcedures::callWindowProc(WindowProc proc, WindowHandle window, std::uint32_t message,
                                              WParam wParam, LParam lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

LResult LinuxWindowProcedures::dispatch(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
    auto it = installed_.find(window);
    WindowProc proc = it == installed_.end() ? &DefaultProc : it->second;
    return proc(window, message, wParam, lParam);
}

LResult LinuxWindowProcedures::DefaultProc(WindowHandle, std::uint32_t, WParam, LParam) {
    return 0;
}

}  // namespace tervalon::linux_layer
