#include "platform/linux/desktop/alsa_sound.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>

namespace tervalon::linux_layer {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kLevel = 0.35;            // of full scale: audible, not harsh
constexpr std::uint32_t kFadeMs = 4;       // long enough to avoid clicks, short enough to keep the tone
constexpr unsigned kLatencyUs = 50'000;    // device buffer; a short beep fits in it whole
constexpr milliseconds kSlack{40};         // how much longer than the tone a beep may take
constexpr milliseconds kRetryAfter{5000};  // no device: how long beeps fail without asking again
constexpr milliseconds kDrainPoll{2};

// ALSA reports every failed open on stderr. Where there is no sound card that
// would be a line per beep, and the failure is already handled, so keep quiet.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaErrors() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsaError); });
}

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

std::vector<std::int16_t> MakeTone(std::uint32_t frequencyHz, std::uint32_t durationMs, std::uint32_t sampleRate) {
    const auto count = static_cast<std::size_t>(std::uint64_t{sampleRate} * durationMs / 1000);
    std::vector<std::int16_t> samples(count);
    const std::size_t fade = std::min<std::size_t>(std::uint64_t{sampleRate} * kFadeMs / 1000, count / 2);
    const double step = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    for (std::size_t i = 0; i < count; ++i) {
        double gain = 1.0;
        const std::size_t fromEdge = std::min(i, count - 1 - i);
        if (fromEdge < fade) {
            // Raised-cosine ramp: 0 at the very edge, 1 where the fade ends.
            gain = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(fromEdge) / static_cast<double>(fade));
        }
        const double value = kLevel * gain * std::sin(step * static_cast<double>(i)) * 32767.0;
        samples[i] = static_cast<std::int16_t>(std::lround(value));
    }
    return samples;
}

AlsaSound::AlsaSound(std::string pcmName) : pcmName_(std::move(pcmName)) {
    SilenceAlsaErrors();
}

AlsaSound::~AlsaSound() {
    close();
}

Status AlsaSound::beep(std::uint32_t frequencyHz, std::uint32_t durationMs) {
    const auto start = Clock::now();
    if (frequencyHz == 0 || frequencyHz >= kSampleRate / 2) return Failure{-EINVAL};
    if (durationMs == 0) return {};
    if (Status opened = open(); !opened) return opened;
    Status played = play(MakeTone(frequencyHz, durationMs, kSampleRate), start + milliseconds(durationMs) + kSlack);
    // The device may be gone or wedged; start afresh with the next tone.
    if (!played) close();
    return played;
}

Status AlsaSound::open() {
    if (pcm_) return {};
    const auto now = Clock::now();
    if (now < nextOpenAttempt_) return Failure{-ENODEV};

    // Non-blocking, so a device held by another program fails at once
    // instead of holding up the caller.
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, pcmName_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err >= 0) {
        err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSampleRate, 1,
                                 kLatencyUs);
        if (err < 0) snd_pcm_close(pcm);
    }
    if (err < 0) {
        nextOpenAttempt_ = now + kRetryAfter;
        return Failure{err};
    }
    pcm_ = pcm;
    return {};
}

void AlsaSound::close() {
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
}

Status AlsaSound::play(const std::vector<std::int16_t>& samples, Clock::time_point deadline) {
    // After a finished tone the device is set up but not prepared; after a
    // tone whose wait ran out it may still be draining.
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) {
        snd_pcm_drop(pcm_);
        if (int err = snd_pcm_prepare(pcm_); err < 0) return Failure{err};
    }

    const std::int16_t* next = samples.data();
    auto left = static_cast<snd_pcm_uframes_t>(samples.size());
    while (left > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm_, next, left);
        if (written == -EAGAIN) {
            // The buffer is full: wait for room, but no longer than the tone allows.
            const int wait = MillisecondsLeft(deadline);
            if (wait == 0) return Failure{-ETIMEDOUT};
            snd_pcm_wait(pcm_, wait);
            continue;
        }
        if (written < 0) {
            // An underrun or a suspend can be recovered from; anything else cannot.
            if (int err = snd_pcm_recover(pcm_, static_cast<int>(written), 1); err < 0) return Failure{err};
            continue;
        }
        next += written;
        left -= static_cast<snd_pcm_uframes_t>(written);
    }

    // Let the tone play out. Non-blocking, the drain only starts here; the
    // device leaves the draining state when the last sample has sounded.
    int err = snd_pcm_drain(pcm_);
    if (err == -EAGAIN) {
        while (snd_pcm_state(pcm_) == SND_PCM_STATE_DRAINING) {
            const int wait = MillisecondsLeft(deadline);
            if (wait == 0) break;  // the rest plays on its own; the next tone drops it
            std::this_thread::sleep_for(std::min<milliseconds>(milliseconds(wait), kDrainPoll));
            // Some plugins only move on when asked; nothing left to sound
            // means the tone is over, whatever state they report.
            snd_pcm_avail_update(pcm_);
            snd_pcm_sframes_t queued = 0;
            if (snd_pcm_delay(pcm_, &queued) == 0 && queued <= 0) break;
        }
        err = 0;
    }
    if (err < 0) return Failure{err};
    return {};
}

}  // namespace tervalon::linux_layer
