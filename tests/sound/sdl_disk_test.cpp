// The real SDL path on SDL's disk driver: the mixer plays two sounds at once and both are found
// in the device's mixed output; buffers of odd sizes sound back to back, sample for sample; a
// device left unused stops its audio thread, and the next sound opens it again and plays whole.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "disk_output.h"
#include "mixer.h"
#include "mixer_library.h"
#include "sound_test_util.h"
#include "waveout.h"
#include "../support/process_threads.h"

using namespace sound_test;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new DiskDriver("disk"));

std::vector<float> output() { return disk_output_from(); }

// The longest run of stereo frames whose both channels are within 0.01 of `level`.
size_t longest_run(const std::vector<float>& f, float level) {
    size_t best = 0, run = 0;
    for (size_t i = 0; i + 1 < f.size(); i += 2) {
        run = (std::fabs(f[i] - level) < 0.01f && std::fabs(f[i + 1] - level) < 0.01f) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

TEST(SdlDisk, TwoSoundsOfTheMixerMixedInTheOutput) {
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    const waveout::MixStatistics stats = waveout::mix_statistics();
    ASSERT_GE(stats.device_buffer_frames, 512u);
    ASSERT_LE(stats.device_buffer_frames, 1024u);
    ASSERT_EQ(stats.device_channels, 2u);

    void* lib = dlopen(KEYRAIN_RUNTIME_DIR "/libmixer.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    const CommandEntry playbuffer = playbuffer_of(lib);
    ASSERT_NE(playbuffer, nullptr);
    // A: 16-bit mono at 22050, level 0.25, 0.6 s; B: 8-bit stereo at 11025, level 0.125, 0.3 s.
    Bytes a(22050 * 2 * 6 / 10);
    for (size_t i = 0; i < a.size(); i += 2) put16(a, i, 8192);
    Bytes b(11025 * 2 * 3 / 10, 128 + 16);
    const Bytes image_a = wav_image(1, 22050, 16, a), image_b = wav_image(2, 11025, 8, b);
    ASSERT_EQ(play(playbuffer, &image_a), 1);
    ASSERT_EQ(play(playbuffer, &image_b), 1);
    // Both at once (0.375), and A alone after B has ended (0.25), each for a good while.
    const size_t frames = 4800;  // 0.1 s at 48000
    EXPECT_TRUE(eventually([&] {
        auto f = output();
        return longest_run(f, 0.375f) >= frames && longest_run(f, 0.25f) >= frames;
    }));
    dlclose(lib);
}

struct Done {
    std::atomic<int> count{0};
    static void proc(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        if (msg == WOM_DONE) ++reinterpret_cast<Done*>(instance)->count;
    }
};

// 16-bit stereo frames of a ramp, left up and right down; at the device's own rate the
// conversion is exact, x / 32768.
Bytes ramp_of(size_t frames) {
    Bytes ramp(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        put16(ramp, 4 * i, uint16_t(int16_t(1000 + i % 20000)));
        put16(ramp, 4 * i + 2, uint16_t(int16_t(-1000 - int(i % 20000))));
    }
    return ramp;
}

// Whether the device's output holds the ramp of ramp_of(frames), frame after frame.
bool output_holds_ramp(size_t frames) {
    auto o = output();
    for (size_t start = 0; start + 2 * frames <= o.size(); start += 2) {
        if (std::fabs(o[start] - 1000 / 32768.0f) > 1e-6f) continue;
        size_t i = 0;
        for (; i < frames; ++i) {
            const float l = float(1000 + i % 20000) / 32768.0f, r = -l;
            if (std::fabs(o[start + 2 * i] - l) > 1e-6f || std::fabs(o[start + 2 * i + 1] - r) > 1e-6f) break;
        }
        if (i == frames) return true;
    }
    return false;
}

// SDL's audio threads in this process: the threads of its open devices.
size_t sdl_audio_threads() { return test::thread_count("SDLAudio"); }

TEST(SdlDisk, OddSizedBuffersSoundBackToBackSampleForSample) {
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    const uint32_t rate = waveout::mix_statistics().device_rate;
    const WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    const size_t frames = 30000;
    const Bytes ramp = ramp_of(frames);
    Done done;
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(&Done::proc),
                          reinterpret_cast<uintptr_t>(&done), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<WAVEHDR> headers;
    const uint32_t sizes[] = {1, 4097, 3, 10002, 7, 64000};
    headers.reserve(64);
    for (size_t at = 0, k = 0; at < ramp.size(); ++k) {
        const uint32_t n = uint32_t(std::min<size_t>(sizes[k % 6], ramp.size() - at));
        WAVEHDR hd{};
        hd.lpData = const_cast<char*>(reinterpret_cast<const char*>(ramp.data() + at));
        hd.dwBufferLength = n;
        headers.push_back(hd);
        at += n;
    }
    for (auto& hd : headers) {
        waveOutPrepareHeader(h, &hd, sizeof(WAVEHDR));
        waveOutWrite(h, &hd, sizeof(WAVEHDR));
    }
    ASSERT_TRUE(eventually([&] { return done.count == int(headers.size()); }));
    // What was handed back has been mixed; look for the whole ramp, frame after frame.
    EXPECT_TRUE(eventually([&] { return output_holds_ramp(frames); }));
    for (auto& hd : headers) waveOutUnprepareHeader(h, &hd, sizeof(WAVEHDR));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// Plays the ramp of ramp_of(frames) as one buffer, opening the output as the game's pop does;
// gives the time from the need of the device to the stream being open.
double play_ramp(size_t frames) {
    const auto need = std::chrono::steady_clock::now();
    if (waveOutGetNumDevs() != 1) return -1;
    // The device's rate (a device closed for want of use is opened again by the stream's open).
    const uint32_t rate = 48000;
    const WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    Done done;
    HWAVEOUT h = nullptr;
    if (waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(&Done::proc), reinterpret_cast<uintptr_t>(&done),
                    CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
        return -1;
    const double open_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - need).count();
    if (waveout::mix_statistics().device_rate != rate) return -1;
    Bytes ramp = ramp_of(frames);
    WAVEHDR hd{};
    hd.lpData = reinterpret_cast<char*>(ramp.data());
    hd.dwBufferLength = uint32_t(ramp.size());
    waveOutPrepareHeader(h, &hd, sizeof hd);
    waveOutWrite(h, &hd, sizeof hd);
    const bool played = eventually([&] { return done.count == 1; });
    waveOutUnprepareHeader(h, &hd, sizeof hd);
    waveOutClose(h);
    return played ? open_ms : -1;
}

TEST(SdlDisk, AnUnusedDeviceStopsItsThreadAndTheNextSoundPlaysWhole) {
    const size_t frames = 9600;  // 0.2 s
    const uint64_t idle_closes = waveout::mix_statistics().idle_closes;
    ASSERT_GE(play_ramp(frames), 0);
    EXPECT_TRUE(eventually([&] { return output_holds_ramp(frames); }));
    ASSERT_GE(sdl_audio_threads(), 1u);  // the device's thread, while the device is open
    const auto closed = std::chrono::steady_clock::now();
    // No stream and no need: within the idle period (a few seconds) and a margin, the device is
    // closed and its thread gone.
    EXPECT_TRUE(eventually([] { return sdl_audio_threads() == 0 && !waveout::mix_statistics().device_open; },
                           std::chrono::seconds(8)))
        << sdl_audio_threads() << " SDL audio threads";
    EXPECT_GE(std::chrono::steady_clock::now() - closed, std::chrono::seconds(1)) << "closed while just used";
    EXPECT_EQ(waveout::mix_statistics().idle_closes, idle_closes + 1);
    const uint64_t openings = waveout::mix_statistics().device_openings;
    // The next sound opens it again at once and is heard whole, to the last sample.
    const double open_ms = play_ramp(frames);
    ASSERT_GE(open_ms, 0);
    EXPECT_LT(open_ms, 500);
    EXPECT_TRUE(eventually([&] { return output_holds_ramp(frames); }));
    EXPECT_EQ(waveout::mix_statistics().device_openings, openings + 1);
}

}  // namespace
