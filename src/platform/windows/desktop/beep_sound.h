#pragma once
// Tones through kernel32's Beep, which returns once the tone has played.

#include "platform/sound.h"

namespace tervalon::windows_layer {

class BeepSound : public Sound {
public:
    Status beep(std::uint32_t frequencyHz, std::uint32_t durationMs) override;
};

}  // namespace tervalon::windows_layer
