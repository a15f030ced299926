#pragma once
// The companion on Windows: the browsers whose native hosts connect to the
// running Tervalon through the user's own named pipe, woken by the message
// loop.

#include <chrono>
#include <memory>

#include "platform/companion/companion_browsers.h"
#include "platform/windows/companion/companion_pipe.h"

namespace tervalon::windows_layer {

class CompanionAutomation : public companion::CompanionBrowsers {
public:
    explicit CompanionAutomation(LoopWaits& loop, std::chrono::milliseconds timeout = kDefaultTimeout,
                                 companion::CompanionLimits limits = {})
        : CompanionBrowsers(std::make_unique<CompanionPipe>(loop), timeout, limits) {}
    // On a pipe of another name (tests).
    CompanionAutomation(LoopWaits& loop, std::wstring pipeName, std::chrono::milliseconds timeout = kDefaultTimeout,
                        companion::CompanionLimits limits = {})
        : CompanionBrowsers(std::make_unique<CompanionPipe>(loop, std::move(pipeName)), timeout, limits) {}
};

}  // namespace tervalon::windows_layer
