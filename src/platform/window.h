#pragma once
// Window handles and window procedures: the notification icon reports to the
// main window through its window procedure, and a running instance is found
// through the windows it owns.

#include <cstdint>

namespace tervalon {

using WindowHandle = std::uint32_t;
inline constexpr WindowHandle kNoWindow = 0;

// Message parameters and results are pointer-sized, as the system passes
// them: an lParam may carry an address.
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// A window procedure: handle, message number, wParam, lParam.
using WindowProc = LResult (*)(WindowHandle, std::uint32_t, WParam, LParam);

inline constexpr std::uint32_t kWmLButtonDblClk = 515;
inline constexpr std::uint32_t kWmRButtonUp = 517;

class WindowProcedures {
public:
    virtual ~WindowProcedures() = default;
    // Installs a window procedure; returns the one it replaces, or null on
    // failure.
    virtual WindowProc setWindowProc(WindowHandle window, WindowProc proc) = 0;
    // Runs a window procedure for one message and returns its result.
    virtual LResult callWindowProc(WindowProc proc, WindowHandle window, std::uint32_t message, WParam wParam,
                                   LParam lParam) = 0;
};

}  // namespace tervalon
