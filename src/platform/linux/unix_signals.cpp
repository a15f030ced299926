#include "platform/linux/unix_signals.h"

namespace tervalon::linux_layer {

void OnTerminationRequest(std::function<void()>) {}

}  // namespace tervalon::linux_layer
