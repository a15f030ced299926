#pragma once
// The window lookup port on Linux: the windows of the running instance,
// found through its endpoint (a later instance asks it by title and class,
// and asks it to restore and bring its main window forward).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/files/instance_folder.h"
#include "platform/result.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/window_lookup.h"

namespace tervalon::linux_layer {

// Looks up the instance that owns the endpoint of the same user.
class EndpointWindowLookup : public WindowLookup {
public:
    explicit EndpointWindowLookup(std::string directory = InstanceDirectory()) : directory_(std::move(directory)) {}
    Result<WindowHandle> findWindow(const Text& className, const Text& title) override;
    Result<WindowHandle> getWindow(WindowHandle window, std::uint32_t relation) override;
    Status openIcon(WindowHandle window) override;
    Status setForegroundWindow(WindowHandle window) override;

private:
    // Sends one request; nullopt when no instance of our user answers in time.
    std::optional<std::string> ask(const std::string& request);
    std::string directory_;
};

}  // namespace tervalon::linux_layer
