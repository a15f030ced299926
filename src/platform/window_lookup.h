#pragma once
// Finding and activating another instance's windows.

#include <cstdint>

#include "platform/result.h"
#include "platform/text.h"
#include "platform/window.h"

namespace tervalon {

inline constexpr std::uint32_t kGwHwndPrev = 3;

class WindowLookup {
public:
    virtual ~WindowLookup() = default;
    // A top-level window with that class and text, or kNoWindow.
    virtual Result<WindowHandle> findWindow(const Text& className, const Text& title) = 0;
    // The window related to the given one (kGwHwndPrev: the one above it).
    virtual Result<WindowHandle> getWindow(WindowHandle window, std::uint32_t relation) = 0;
    // Restores a minimised window.
    virtual Status openIcon(WindowHandle window) = 0;
    virtual Status setForegroundWindow(WindowHandle window) = 0;
};

}  // namespace tervalon
