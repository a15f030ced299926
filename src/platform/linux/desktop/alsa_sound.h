#pragma once
// Tones through an ALSA playback device ("default" unless told otherwise);
// silent where there is none.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sound.h"

typedef struct _snd_pcm snd_pcm_t;  // NOLINT: ALSA's own opaque handle type

namespace tervalon::linux_layer {

// A sine tone as 16-bit mono samples: sampleRate * durationMs / 1000 of them,
// at a moderate level, with a short fade in and out so it neither clicks nor
// pops at its ends.
std::vector<std::int16_t> MakeTone(std::uint32_t frequencyHz, std::uint32_t durationMs, std::uint32_t sampleRate);

class AlsaSound : public Sound {
public:
    static constexpr std::uint32_t kSampleRate = 48000;

    explicit AlsaSound(std::string pcmName = "default");
    ~AlsaSound() override;
    AlsaSound(const AlsaSound&) = delete;
    AlsaSound& operator=(const AlsaSound&) = delete;

    // Plays the tone and returns once it has played, bounded by about its
    // own length; returns a failure at once while no device can be opened.
    Status beep(std::uint32_t frequencyHz, std::uint32_t durationMs) override;

private:
    Status open();
    void close();
    Status play(const std::vector<std::int16_t>& samples, std::chrono::steady_clock::time_point deadline);

    std::string pcmName_;
    snd_pcm_t* pcm_ = nullptr;  // kept open between tones; dropped after an error
    // While no device could be opened, beeps fail at once until this time.
    std::chrono::steady_clock::time_point nextOpenAttempt_{};
};

}  // namespace tervalon::linux_layer
