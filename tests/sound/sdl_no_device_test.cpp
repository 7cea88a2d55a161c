// No output device through the real SDL path: zero devices, every open fails, the mixer plays
// silently, and nothing is printed to the terminal. ALSA is given an empty configuration, so it
// knows no device on any machine (and complains loudly unless it is silenced).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "mixer.h"
#include "mixer_library.h"
#include "sound_test_util.h"
#include "waveout.h"

using namespace sound_test;

namespace {

TEST(SdlNoDevice, SilentWithoutAWord) {
    const std::string config = ::testing::TempDir() + "keyrain_empty_alsa_" + std::to_string(getpid()) + ".conf";
    std::ofstream(config) << "\n";
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const uint32_t devices = waveOutGetNumDevs();
    const WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    HWAVEOUT h = nullptr;
    const MMRESULT opened = waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);

    void* lib = dlopen(KEYRAIN_RUNTIME_DIR "/libmixer.so", RTLD_NOW | RTLD_LOCAL);
    int32_t played = -1, stopped = -1;
    if (lib) {
        const Bytes image = wav_image(2, 44100, 16, pattern(40000, 1));
        if (const CommandEntry playbuffer = playbuffer_of(lib)) {
            played = play(playbuffer, &image);
            stopped = play(playbuffer, nullptr);
        }
        dlclose(lib);  // the silent voice ends with the unload
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::remove(config.c_str());

    EXPECT_EQ(devices, 0u);
    EXPECT_EQ(opened, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(h, nullptr);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(played, 1);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

}  // namespace
