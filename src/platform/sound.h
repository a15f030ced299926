#pragma once

#include <cstdint>

#include "platform/result.h"

namespace tervalon {

class Sound {
public:
    virtual ~Sound() = default;
    // A tone of the given frequency and length; returns once it has played
    // (or at once where no sound device exists).
    virtual Status beep(std::uint32_t frequencyHz, std::uint32_t durationMs) = 0;
};

}  // namespace tervalon
