#pragma once
// SIGTERM, SIGINT and SIGHUP, and the end of the desktop session, end the
// program the orderly way: the given action runs on the user-interface thread.
// Needs the application object; a later call replaces the action.

#include <functional>

namespace tervalon::linux_layer {

void OnTerminationRequest(std::function<void()> action);

}  // namespace tervalon::linux_layer
