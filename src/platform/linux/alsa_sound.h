#pragma once
// Tones through ALSA's default device; silent where there is none.

#include "platform/sound.h"

namespace tervalon::linux_layer {

class AlsaSound : public Sound {
public:
    Status beep(std::uint32_t frequencyHz, std::uint32_t durationMs) override;
};

}  // namespace tervalon::linux_layer
