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
    LResult callWindowProc(WindowProc proc, WindowHandle window, std::uint32_t message, WParam wParam,
                           LParam lParam) override;

    // Delivers a message to a window through its current procedure.
    LResult dispatch(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

    // What a window does with a message nothing else handles: nothing.
    static LResult DefaultProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

private:
    std::map<WindowHandle, WindowProc> installed_;
};

}  // namespace tervalon::linux_layer
