/*
 * Reports failure for every tone request, whatever its two arguments.
 */
#include "platform/linux/alsa_sound.h"

namespace tervalon::linux_layer {

Status AlsaSound::beep(std::uint32_t, std::uint32_t) { return Failure{}; }

}  // namespace tervalon::linux_layer
