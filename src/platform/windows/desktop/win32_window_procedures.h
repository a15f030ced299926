#pragma once
// Window procedures on the real windows: SetWindowLongPtrA with
// GWLP_WNDPROC and CallWindowProcA. The program's procedure runs behind a
// system window procedure of this layer; the procedure it replaced is handed
// back as it is, to be called through CallWindowProcA and written back.

#include <windows.h>

#include <set>

#include "platform/window.h"

namespace tervalon::windows_layer {

class Win32WindowProcedures : public WindowProcedures {
public:
    WindowProc setWindowProc(WindowHandle window, WindowProc proc) override;
    LResult callWindowProc(WindowProc proc, WindowHandle window, std::uint32_t message, WParam wParam,
                           LParam lParam) override;

private:
    // The system's procedures handed back to the program.
    std::set<WindowProc> system_;
};

}  // namespace tervalon::windows_layer
