#pragma once
// The companion on Linux: the browsers whose native hosts connect to the
// running Tervalon through a socket that only the user can open.

#include <chrono>
#include <memory>
#include <string>

#include "platform/companion/companion_browsers.h"
#include "platform/linux/companion/companion_socket.h"

namespace tervalon::linux_layer {

using companion::CompanionLimits;

class CompanionAutomation : public companion::CompanionBrowsers {
public:
    // Listens at `socketPath` once listen() is called; each question for a
    // browser waits at most `timeout`.
    explicit CompanionAutomation(std::string socketPath, std::chrono::milliseconds timeout = kDefaultTimeout,
                                 CompanionLimits limits = {})
        : CompanionBrowsers(std::make_unique<CompanionSocket>(std::move(socketPath)), timeout, limits) {}
};

}  // namespace tervalon::linux_layer
