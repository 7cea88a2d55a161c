// The limit of the device's sum, on SDL's disk driver: two streams at the device's rate (no
// resampling, so the output is the sum exactly where it is not bent) whose ramps sum from silence
// to nearly twice full scale. Below the knee the sum passes unchanged; above it the output
// follows the curve, rises with the sum, and never reaches full scale.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "disk_output.h"
#include "sound_test_util.h"
#include "waveout.h"

using namespace sound_test;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new DiskDriver("limit", 1));

// The curve: unchanged up to 0.8, then 0.8 + 0.2 * u / (1 + u) with u = (|x| - 0.8) / 0.2.
double curve(double x) {
    const double a = std::fabs(x);
    if (a <= 0.8) return x;
    const double u = (a - 0.8) / 0.2;
    return std::copysign(0.8 + 0.2 * u / (1 + u), x);
}

struct Done {
    std::atomic<int> count{0};
    static void proc(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        if (msg == WOM_DONE) ++reinterpret_cast<Done*>(instance)->count;
    }
};

TEST(SdlLimit, TheSumPassesBelowTheKneeAndBendsSmoothlyTowardsFullScaleAbove) {
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    ASSERT_EQ(waveout::mix_statistics().device_rate, 48000u);
    // Left rises, right falls: sample i of each stream is +-((i + 1) * 31 / frames) / 32 of full scale.
    const size_t frames = 32 * 1024;
    Bytes ramp(frames * 4);
    auto level = [&](size_t i) { return int16_t(std::lround(32767.0 * double(i + 1) * 31 / 32 / double(frames))); };
    for (size_t i = 0; i < frames; ++i) {
        put16(ramp, 4 * i, uint16_t(level(i)));
        put16(ramp, 4 * i + 2, uint16_t(int16_t(-level(i))));
    }
    const WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
    Done done;
    HWAVEOUT h[2] = {};
    WAVEHDR header[2] = {};
    // Both paused while they are written, so that they sound from the same device frame on.
    const size_t from = disk_output_floats();
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(waveOutOpen(&h[k], WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(&Done::proc),
                              reinterpret_cast<uintptr_t>(&done), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutPause(h[k]), MMSYSERR_NOERROR);
        header[k].lpData = reinterpret_cast<char*>(ramp.data());
        header[k].dwBufferLength = uint32_t(ramp.size());
        ASSERT_EQ(waveOutPrepareHeader(h[k], &header[k], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h[k], &header[k], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveOutRestart(h[0]), MMSYSERR_NOERROR);  // the audio thread may come between the two:
    ASSERT_EQ(waveOutRestart(h[1]), MMSYSERR_NOERROR);  // the offset is found below
    ASSERT_TRUE(eventually([&] { return done.count == 2; }));
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(waveOutUnprepareHeader(h[k], &header[k], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(h[k]), MMSYSERR_NOERROR);
    }
    EXPECT_TRUE(eventually([&] { return disk_output_floats() >= from + 2 * frames + 2 * 4096; }));
    const std::vector<float> out = disk_output_from(from);
    size_t start = 0;
    while (start < out.size() && out[start] == 0.0f && out[start + 1] == 0.0f) start += 2;
    ASSERT_GE(out.size(), start + 2 * frames);
    // Where the second stream began (a whole device buffer later at most): the first frame whose
    // left sample is more than one stream's ramp alone.
    size_t lag = 0;
    while (lag < 2048 && std::fabs(out[start + 2 * lag] - level(lag) / 32768.0f) < 1e-6f) ++lag;
    EXPECT_LT(lag, 2048u);
    size_t wrong = 0, at_full_scale = 0;
    double largest_step = 0;
    for (size_t i = lag + 1; i < frames; ++i) {
        const double sum = (double(level(i)) + double(level(i - lag))) / 32768.0;
        const float l = out[start + 2 * i], r = out[start + 2 * i + 1];
        if (std::fabs(l - curve(sum)) > 2e-6 || std::fabs(r + curve(sum)) > 2e-6) ++wrong;
        if (std::fabs(l) >= 1.0f || std::fabs(r) >= 1.0f) ++at_full_scale;
        largest_step = std::max(largest_step, double(l - out[start + 2 * (i - 1)]));
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(at_full_scale, 0u);
    EXPECT_GT(out[start + 2 * (frames - 1)], 0.95f) << "the sum near twice full scale comes close to it";
    EXPECT_LT(largest_step, 2.0 / frames * 2) << "no jump at the knee";
}

}  // namespace
