#pragma once
// Window procedures for the toolkit's windows. Qt handles the windows' own
// events; what reaches a window as a message here — the notification icon's
// callbacks — goes through the procedure installed for it.

#include <map>

#include "platform/window.h"

namespace tervalon::linux_layer {

class LinuxWindowProcedures : public WindowProcedures {
public:
    WindowProc setWindowProc(WindowHandle window, WindowProc proc) override;
    std::int32_t callWindowProc(WindowProc proc, WindowHandle window, std::uint32_t message, std::int32_t wParam,
                                std::int32_t lParam) override;

    // Delivers a message to a window through its current procedure.
    std::int32_t dispatch(WindowHandle window, std::uint32_t message, std::int32_t wParam, std::int32_t lParam);

    // What a window does with a message nothing else handles: nothing.
    static std::int32_t DefaultProc(WindowHandle window, std::uint32_t message, std::int32_t wParam,
                                    std::int32_t lParam);

private:
    std::map<WindowHandle, WindowProc> installed_;
};

}  // namespace tervalon::linux_layer
