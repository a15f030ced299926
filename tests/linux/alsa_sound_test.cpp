/*
 * Checks the tone generator on its samples alone, then the way from AlsaSound to a device. The
 * device tests share one private home folder whose .asoundrc makes "default" write to played.raw;
 * the suite's set-up creates it before a device is opened. Each playing test lets its AlsaSound go
 * out of scope, reads the file back with Played() and compares it with MakeTone's output. The
 * comparison covers the whole file, so it relies on each newly opened device starting the file
 * afresh.
 */
#include "platform/linux/desktop/alsa_sound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;

// Sign changes, with exact zeros skipped: a sine of f Hz over d seconds has
// about 2 * f * d of them.
int ZeroCrossings(const std::vector<std::int16_t>& samples) {
    // lastSign stays 0 until the first sample that is not zero, so the start counts as no
    // crossing. The samples 5, 0, -3, -1, 4 give two: 5 to -3 across the skipped zero, and -1 to
    // 4.
    int crossings = 0;
    int lastSign = 0;
    for (std::int16_t s : samples) {
        const int sign = (s > 0) - (s < 0);
        if (sign == 0) continue;
        if (lastSign != 0 && sign != lastSign) ++crossings;
        lastSign = sign;
    }
    return crossings;
}

TEST(MakeTone, HasTheRequestedLengthAndPitchWithoutClippingOrClicks) {
    struct Case {
        std::uint32_t hz, ms, rate;
        std::size_t samples;
    };
    // The length is ms * rate / 1000 in whole samples: 7 ms at 22050 Hz comes to 154.35 and must
    // give 154. A tone of 0 ms is empty.
    const Case cases[] = {
        {800, 25, 48000, 1200}, {800, 250, 48000, 12000}, {1000, 10, 44100, 441},
        {440, 100, 8000, 800},  {3000, 7, 22050, 154},    {800, 0, 48000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz, " + std::to_string(c.ms) + " ms at " + std::to_string(c.rate));
        const auto tone = MakeTone(c.hz, c.ms, c.rate);
        ASSERT_EQ(tone.size(), c.samples);
        // front() and back() below need at least one sample.
        if (tone.empty()) continue;

        const double expected = 2.0 * c.hz * c.ms / 1000.0;
        EXPECT_NEAR(ZeroCrossings(tone), expected, 2.0);

        int peak = 0;
        // Widened to int first, because the magnitude of -32768 does not fit in 16 bits.
        for (std::int16_t s : tone) peak = std::max(peak, std::abs(int{s}));
        EXPECT_LT(peak, 32767) << "clipped";
        EXPECT_GT(peak, 4000) << "too quiet to hear";

        // The fade brings both ends to rest.
        EXPECT_LE(std::abs(int{tone.front()}), 100);
        EXPECT_LE(std::abs(int{tone.back()}), 100);
    }
}

// A sound device that writes what it plays to a file, set up as the user's
// "default" device through a private ~/.asoundrc.
class AlsaSoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the name it chose over the X's, so the string must be writable and holds
        // the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "tervalon-alsa-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home_ = new fs::path(pattern);
        std::ofstream rc(*home_ / ".asoundrc");
        // The "!" replaces the system's own default device instead of adding to it, and the null
        // slave means no sound hardware is needed.
        rc << "pcm.!default {\n"
              "    type file\n"
              "    slave.pcm null\n"
              "    file \""
           << (*home_ / "played.raw").string()
           << "\"\n"
              "    format raw\n"
              "}\n";
        rc.close();
        setenv("HOME", home_->c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(*home_, ignored);
        delete home_;
        home_ = nullptr;
    }

    static std::vector<std::int16_t> Played() {
        std::ifstream in(*home_ / "played.raw", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<std::int16_t> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto lo = static_cast<unsigned char>(bytes[2 * i]);
            const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
            // The low byte comes first. Both bytes are read unsigned so that neither spreads its
            // sign: 0x20, 0xFF make 0xFF20, which is -224.
            samples[i] = static_cast<std::int16_t>(lo | (hi << 8));
        }
        return samples;
    }

    static fs::path* home_;
};
fs::path* AlsaSoundTest::home_ = nullptr;

TEST_F(AlsaSoundTest, TheDefaultDevicePlaysTheWholeTone) {
    {
        AlsaSound sound;
        ASSERT_TRUE(sound.beep(800, 25).ok());
    }
    const auto played = Played();
    EXPECT_EQ(played.size(), 1200u);  // 25 ms at 48 kHz
    EXPECT_NEAR(ZeroCrossings(played), 40, 2);
    EXPECT_EQ(played, MakeTone(800, 25, AlsaSound::kSampleRate));
}

TEST_F(AlsaSoundTest, TonesInARowPlayOneAfterTheOtherOnTheKeptDevice) {
    {
        AlsaSound sound;
        ASSERT_TRUE(sound.beep(800, 25).ok());
        ASSERT_TRUE(sound.beep(1000, 10).ok());
        ASSERT_TRUE(sound.beep(800, 25).ok());
    }
    // The tones must follow each other without a gap or a lost sample: 1200 + 480 + 1200 make
    // 2880.
    auto expected = MakeTone(800, 25, AlsaSound::kSampleRate);
    const auto second = MakeTone(1000, 10, AlsaSound::kSampleRate);
    expected.insert(expected.end(), second.begin(), second.end());
    const auto third = MakeTone(800, 25, AlsaSound::kSampleRate);
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(Played(), expected);
}

TEST_F(AlsaSoundTest, WithoutADeviceOrWithAnUnplayableToneBeepFails) {
    AlsaSound missing("tervalon_no_such_device");
    EXPECT_FALSE(missing.beep(800, 25).ok());
    EXPECT_FALSE(missing.beep(800, 25).ok());  // and keeps failing, without a crash

    AlsaSound sound;
    EXPECT_FALSE(sound.beep(0, 25).ok());
    // A pitch equal to the sample rate is refused, since samples can carry only pitches below half
    // their rate. A tone of no length is a success with nothing to play.
    EXPECT_FALSE(sound.beep(AlsaSound::kSampleRate, 25).ok());
    EXPECT_TRUE(sound.beep(800, 0).ok());
}

}  // namespace
}  // namespace tervalon::linux_layer
