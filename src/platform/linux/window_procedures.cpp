#include "platform/linux/window_procedures.h"

namespace tervalon::linux_layer {

WindowProc LinuxWindowProcedures::setWindowProc(WindowHandle window, WindowProc proc) {
    if (window == kNoWindow || proc == nullptr) return nullptr;
    auto it = installed_.find(window);
    // A first install returns DefaultProc, so null means only that the call was refused.
    WindowProc previous = it == installed_.end() ? &DefaultProc : it->second;
    installed_[window] = proc;
    return previous;
}

std::int32_t LinuxWindowProcedures::callWindowProc(WindowProc proc, WindowHandle window, std::uint32_t message,
                                                   std::int32_t wParam, std::int32_t lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

std::int32_t LinuxWindowProcedures::dispatch(WindowHandle window, std::uint32_t message, std::int32_t wParam,
                                             std::int32_t lParam) {
    auto it = installed_.find(window);
    WindowProc proc = it == installed_.end() ? &DefaultProc : it->second;
    return proc(window, message, wParam, lParam);
}

std::int32_t LinuxWindowProcedures::DefaultProc(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) {
    return 0;
}

}  // namespace tervalon::linux_layer
