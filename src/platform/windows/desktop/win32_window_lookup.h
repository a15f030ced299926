#pragma once
// Finding and activating another instance's windows: FindWindowA,
// GetWindow, OpenIcon and SetForegroundWindow.

#include "platform/application.h"
#include "platform/window_lookup.h"

namespace tervalon::windows_layer {

class Win32WindowLookup : public WindowLookup {
public:
    Result<WindowHandle> findWindow(const Text& className, const Text& title) override;
    Result<WindowHandle> getWindow(WindowHandle window, std::uint32_t relation) override;
    Status openIcon(WindowHandle window) override;
    Status setForegroundWindow(WindowHandle window) override;
};

}  // namespace tervalon::windows_layer
