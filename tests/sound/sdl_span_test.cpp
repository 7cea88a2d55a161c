// Every sound is heard whole: through the mixer library on SDL's disk driver, a tone of every
// accepted format and of lengths at the buffer edges sounds for its own length within one
// millisecond, and at the device's rate every sample comes out exactly, to the last one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>

#include "disk_output.h"
#include "mixer.h"
#include "mixer_library.h"
#include "sound_test_util.h"
#include "waveout.h"

using namespace sound_test;

namespace {

constexpr uint32_t kDeviceRate = 48000;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new DiskDriver("span"));

class Mixer {
public:
    Mixer() {
        lib_ = dlopen(KEYRAIN_RUNTIME_DIR "/libmixer.so", RTLD_NOW | RTLD_LOCAL);
        playbuffer_ = playbuffer_of(lib_);
    }
    ~Mixer() {
        if (lib_) dlclose(lib_);
    }
    bool loaded() const { return playbuffer_ != nullptr; }
    // Plays the image and gives the device's output from just before the start until well after
    // the voice has ended (its stream closed, every buffer heard).
    std::vector<float> play_and_record(const Bytes& image) {
        const size_t from = disk_output_floats();
        const uint64_t opened = waveout::mix_statistics().opened_streams;
        EXPECT_EQ(play(playbuffer_, &image), 1);
        EXPECT_TRUE(eventually([&] {
            const auto now = waveout::mix_statistics();
            return now.opened_streams > opened && now.open_streams == 0;
        }, std::chrono::seconds(30)));
        const size_t until = disk_output_floats() + 2 * kDeviceRate / 10;  // and 0.1 s of what follows
        EXPECT_TRUE(eventually([&] { return disk_output_floats() >= until; }));
        return disk_output_from(from);
    }

private:
    void* lib_ = nullptr;
    CommandEntry playbuffer_ = nullptr;
};

// Frames of a 1000 Hz tone at half of full scale, from phase 0, in the given format.
Bytes tone(uint16_t channels, uint32_t rate, uint16_t bits, size_t frames) {
    const size_t bytes_per_sample = bits / 8;
    Bytes b(frames * channels * bytes_per_sample);
    for (size_t i = 0; i < frames; ++i) {
        const double x = 0.5 * std::sin(2 * M_PI * 1000.0 * double(i) / rate);
        for (size_t ch = 0; ch < channels; ++ch) {
            const size_t at = (i * channels + ch) * bytes_per_sample;
            if (bits == 8)
                b[at] = uint8_t(std::lround(128 + 127 * x));
            else
                put16(b, at, uint16_t(int16_t(std::lround(32767 * x))));
        }
    }
    return b;
}

using Format = std::tuple<uint16_t, uint16_t, uint32_t>;  // bits, channels, rate

class Span : public ::testing::TestWithParam<Format> {};

TEST_P(Span, ToneSoundsForItsLengthWithinAMillisecond) {
    const auto [bits, channels, rate] = GetParam();
    Mixer mixer;
    ASSERT_TRUE(mixer.loaded());
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    ASSERT_EQ(waveout::mix_statistics().device_rate, kDeviceRate);
    const size_t block = channels * bits / 8;
    // 0.1 s, and lengths at the edges of one 8192-byte buffer and of two.
    for (size_t frames : {size_t(rate / 10), 8192 / block - 1, 8192 / block + 1, 2 * 8192 / block}) {
        const auto out = mixer.play_and_record(wav_image(channels, rate, bits, tone(channels, rate, bits, frames)));
        // The tone crosses a tenth of its amplitude 0.03 ms after its start and before its end.
        const double expected_ms = 1000.0 * double(frames) / rate - 0.064;
        const double sounded_ms = 1000.0 * double(sounded_frames(out)) / kDeviceRate;
        EXPECT_NEAR(sounded_ms, expected_ms, 1.0) << frames << " frames";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, Span,
                         ::testing::Combine(::testing::Values(uint16_t(8), uint16_t(16)),
                                            ::testing::Values(uint16_t(1), uint16_t(2)),
                                            ::testing::Values(8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 96000u)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "bit_" +
                                    (std::get<1>(info.param) == 1 ? "mono_" : "stereo_") +
                                    std::to_string(std::get<2>(info.param));
                         });

// At the device's rate nothing is resampled: the output is the image, sample for sample.
TEST(SpanAtDeviceRate, EverySampleExactToTheLast) {
    Mixer mixer;
    ASSERT_TRUE(mixer.loaded());
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    for (size_t frames : {1025, 1033, 1041, 2047, 2048, 2049, 40960, 40961}) {
        Bytes samples(frames * 4);
        for (size_t i = 0; i < frames; ++i) {
            put16(samples, 4 * i, uint16_t(int16_t(1000 + i % 20000)));
            put16(samples, 4 * i + 2, uint16_t(int16_t(-1000 - int(i % 20000))));
        }
        const auto out = mixer.play_and_record(wav_image(2, kDeviceRate, 16, samples));
        size_t start = 0;
        while (start < out.size() && out[start] == 0.0f) ++start;
        start -= start % 2;
        ASSERT_GE(out.size(), start + 2 * frames + 2) << frames;
        size_t wrong = 0;
        for (size_t i = 0; i < frames; ++i) {
            const float l = float(1000 + i % 20000) / 32768.0f;
            if (out[start + 2 * i] != l || out[start + 2 * i + 1] != -l) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << frames << " frames";
        EXPECT_EQ(out[start + 2 * frames], 0.0f) << frames << " frames: nothing after the last";
    }
}

}  // namespace
