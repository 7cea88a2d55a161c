// The real SDL path on SDL's disk driver run many times faster than real time (1 ms between
// device buffers), so that the device asks for sound again and again while a writer is still
// converting a long buffer: a stream that ran dry in the meantime still sounds that buffer to its
// last sample before handing it back.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "disk_output.h"
#include "sound_test_util.h"
#include "waveout.h"

using namespace sound_test;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new DiskDriver("quick", 1));

// Closes the stream from the callback that hands back its last buffer, as a voice ends: whatever
// the stream has not sounded by then is never heard.
struct CloseAtEnd {
    int buffers = 0;
    std::atomic<int> count{0};
    std::atomic<bool> closed{false};
    static void proc(HWAVEOUT h, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        auto* self = reinterpret_cast<CloseAtEnd*>(instance);
        if (msg == WOM_DONE && ++self->count == self->buffers) self->closed = waveOutClose(h) == MMSYSERR_NOERROR;
    }
};

// 16-bit stereo frames of a 1000 Hz tone at half of full scale, going on from frame `from`.
Bytes tone(uint32_t rate, size_t from, size_t frames) {
    Bytes b(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = uint16_t(int16_t(std::lround(16383 * std::sin(2 * M_PI * 1000.0 * double(from + i) / rate))));
        put16(b, 4 * i, v);
        put16(b, 4 * i + 2, v);
    }
    return b;
}

// A short buffer, then a long one whose conversion outlasts several device buffers: the stream
// runs dry and asks for its resampler to be flushed while the long buffer is still being
// converted. The long buffer is handed back only once its last sample has been mixed, so a writer
// that closes its stream at that moment loses nothing of it. (How much an early hand-back would
// cut depends on where the end falls in a device buffer: the rounds move it.)
TEST(SdlQuickDisk, ABufferConvertedWhileItsStreamRanDrySoundsToItsEnd) {
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    const uint32_t device_rate = waveout::mix_statistics().device_rate;
    ASSERT_EQ(device_rate, 48000u);
    const uint32_t rate = 44100;
    const WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    const size_t short_frames = 256;
    const Bytes first = tone(rate, 0, short_frames);
    for (int round = 0; round < 12; ++round) {
        // Lengths a little apart, so that the end falls at a different place in a device buffer.
        const size_t long_frames = 2 * rate + 89 * size_t(round);
        Bytes second = tone(rate, short_frames, long_frames);
        CloseAtEnd done;
        done.buffers = 2;
        HWAVEOUT h = nullptr;
        ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(&CloseAtEnd::proc),
                              reinterpret_cast<uintptr_t>(&done), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        const size_t from = disk_output_floats();
        WAVEHDR headers[2] = {};
        headers[0].lpData = const_cast<char*>(reinterpret_cast<const char*>(first.data()));
        headers[0].dwBufferLength = uint32_t(first.size());
        headers[1].lpData = reinterpret_cast<char*>(second.data());
        headers[1].dwBufferLength = uint32_t(second.size());
        for (WAVEHDR& hd : headers) {
            waveOutPrepareHeader(h, &hd, sizeof hd);
            waveOutWrite(h, &hd, sizeof hd);
        }
        ASSERT_TRUE(eventually([&] { return done.closed.load(); }, std::chrono::seconds(60)));
        const size_t until = disk_output_floats() + 2 * device_rate / 10;  // and 0.1 s (of device frames) after it
        ASSERT_TRUE(eventually([&] { return disk_output_floats() >= until; }));
        const double expected_ms = 1000.0 * double(short_frames + long_frames) / rate - 0.064;
        const double sounded_ms = 1000.0 * double(sounded_frames(disk_output_from(from))) / device_rate;
        // A gap while the stream waits for its flush may lengthen the span; nothing may be cut.
        EXPECT_GT(sounded_ms, expected_ms - 1.0) << "round " << round;
    }
}

}  // namespace
