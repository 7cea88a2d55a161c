// The real SDL path on SDL's disk driver, with SDL's close of a device held up by a delay put in
// front of it (this program's own SDL_CloseAudioDevice, which calls SDL's after it): playbuffer,
// called while the wave output closes its unused device, returns at once, and the sound it starts
// plays.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "disk_output.h"
#include "mixer.h"
#include "mixer_library.h"
#include "sound_test_util.h"
#include "waveout.h"

using namespace sound_test;
using Clock = std::chrono::steady_clock;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new DiskDriver("idle_close"));

// How long each close of a device is held up, and whether one is under way.
constexpr auto kCloseDelay = std::chrono::milliseconds(150);
std::mutex g_m;
std::condition_variable g_changed;
bool g_closing = false;

}  // namespace

// Found before SDL's own by the wave output's calls (the program comes first in the lookup).
extern "C" void SDL_CloseAudioDevice(SDL_AudioDeviceID id) {
    using Close = void (*)(SDL_AudioDeviceID);
    static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "SDL_CloseAudioDevice"));
    {
        std::lock_guard lock(g_m);
        g_closing = true;
    }
    g_changed.notify_all();
    std::this_thread::sleep_for(kCloseDelay);
    real(id);
    {
        std::lock_guard lock(g_m);
        g_closing = false;
    }
    g_changed.notify_all();
}

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

TEST(SdlIdleClose, PlaybufferDuringTheCloseOfTheUnusedDeviceReturnsAtOnce) {
    void* lib = dlopen(KEYRAIN_RUNTIME_DIR "/libmixer.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    const CommandEntry playbuffer = playbuffer_of(lib);
    ASSERT_NE(playbuffer, nullptr);
    const Bytes blip = wav_image(2, 44100, 16, pattern(44100 * 4 / 10, 3));  // 0.1 s
    ASSERT_EQ(play(playbuffer, &blip), 1);
    ASSERT_TRUE(eventually([] { return waveout::mix_statistics().open_streams == 0; }, std::chrono::seconds(10)));
    const uint64_t closes = waveout::mix_statistics().idle_closes;

    // The unused device is closed some seconds on; sounds are started while the close runs.
    {
        std::unique_lock lock(g_m);
        ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_closing; }))
            << "the unused device was not closed";
    }
    std::vector<double> took;
    const auto started = Clock::now();
    while (took.size() < 5 && ms_since(started) < 100) {
        const auto t = Clock::now();
        ASSERT_EQ(play(playbuffer, &blip), 1);
        took.push_back(ms_since(t));
    }
    {
        std::lock_guard lock(g_m);
        EXPECT_TRUE(g_closing) << "the calls outlasted the close";
    }
    std::sort(took.begin(), took.end());
#if defined(KEYRAIN_SANITIZED)
    const double at_once = 5.0;  // a thread's start alone takes a millisecond there
#else
    const double at_once = 1.0;
#endif
    EXPECT_LT(took[took.size() / 2], at_once) << "the median of " << took.size() << " calls, in ms";
    EXPECT_LT(took.back(), 20.0) << "the slowest call, in ms (the close is held " << kCloseDelay.count() << " ms)";
    RecordProperty("median_ms", std::to_string(took[took.size() / 2]));
    RecordProperty("slowest_ms", std::to_string(took.back()));

    // The device closed, and the sounds started meanwhile open it again and play.
    EXPECT_TRUE(eventually([&] { return waveout::mix_statistics().idle_closes == closes + 1; }));
    EXPECT_TRUE(eventually([] {
        const auto s = waveout::mix_statistics();
        return s.device_open && s.streams_in_last_buffer >= 1;
    }, std::chrono::seconds(5)));
    EXPECT_TRUE(eventually([] { return waveout::mix_statistics().open_streams == 0; }, std::chrono::seconds(10)));
    dlclose(lib);
}

}  // namespace
