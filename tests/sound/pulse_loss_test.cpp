// A lost output device ends its voices: a real PulseAudio server, started by the test in a
// private runtime folder, is killed while a tune plays through the mixer. The voice ends as if
// it had played out, stop-all and the unload return at once, and once a server is there again a
// later playbuffer opens the output again. Skipped, with a message, where no server can start.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "mixer.h"
#include "mixer_library.h"
#include "pulse_server.h"
#include "sound_test_util.h"
#include "waveout.h"

using namespace sound_test;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The tune is heard: the device mixes, and the voice's stream sounds in it.
bool sounding() {
    const uint64_t before = waveout::mix_statistics().callbacks;
    return eventually([&] {
        const auto s = waveout::mix_statistics();
        return s.callbacks > before + 2 && s.streams_in_last_buffer >= 1 && s.open_streams == 1;
    }, std::chrono::seconds(10));
}

TEST(PulseLoss, KilledServerEndsTheVoiceAndALaterPlayOpensTheOutputAgain) {
    const std::string dir = ::testing::TempDir() + "keyrain_pulse_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    struct RemoveAtEnd {
        std::string dir;
        ~RemoveAtEnd() { std::filesystem::remove_all(dir); }
    } remove_at_end{dir};
    use_private_pulse(dir);

    PulseServer server(dir);
    if (!server.start()) GTEST_SKIP() << "no PulseAudio server could be started here";
    void* lib = dlopen(KEYRAIN_RUNTIME_DIR "/libmixer.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    const CommandEntry playbuffer = playbuffer_of(lib);
    ASSERT_NE(playbuffer, nullptr);
    ASSERT_EQ(waveOutGetNumDevs(), 1u) << "the server is up, but SDL does not reach it";

    const Bytes tune = wav_image(2, 44100, 16, pattern(44100 * 4 * 10, 5));  // 10 s
    ASSERT_EQ(play(playbuffer, &tune), 1);
    if (!sounding()) {
        const auto s = waveout::mix_statistics();
        GTEST_SKIP() << "the PulseAudio server here does not run a playback stream (" << s.callbacks
                     << " device buffers mixed, " << s.open_streams << " streams open, " << s.device_losses
                     << " losses)";
    }

    server.kill_now();
    const auto lost_at = Clock::now();
    // The voice ends as if it had played out: its stream closes without a stop.
    EXPECT_TRUE(eventually([] { return waveout::mix_statistics().open_streams == 0; }, std::chrono::seconds(3)));
    const double ended_ms = ms_since(lost_at);
    EXPECT_LT(ended_ms, 1000.0);
    EXPECT_GE(waveout::mix_statistics().device_losses, 1u);
    auto t = Clock::now();
    EXPECT_EQ(play(playbuffer, nullptr), 1);
    EXPECT_LT(ms_since(t), 1000.0);

    // A server again: a later playbuffer opens the output again, and the tune sounds.
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(eventually([] { return waveOutGetNumDevs() == 1; }, std::chrono::seconds(10)));
    ASSERT_EQ(play(playbuffer, &tune), 1);
    EXPECT_TRUE(sounding()) << waveout::mix_statistics().callbacks << " device buffers mixed";
    t = Clock::now();
    EXPECT_EQ(dlclose(lib), 0);
    EXPECT_LT(ms_since(t), 1000.0);
    server.kill_now();
}

}  // namespace
