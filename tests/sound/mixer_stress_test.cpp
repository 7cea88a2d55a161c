// Four threads issue random play and stop-all calls with images of random sizes and formats,
// then the library is unloaded while voices still play: no race, no leak, no hang.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "mixer.h"
#include "mixer_library.h"
#include "sound_test_util.h"
#include "waveout_virtual.h"

using namespace sound_test;
namespace vd = waveout::virtual_device;

namespace {

TEST(MixerStress, FourThreadsThenUnloadWhilePlaying) {
    ASSERT_TRUE(vd::select(1, vd::Pace::fast, false));
    const std::string path = std::string(KEYRAIN_RUNTIME_DIR) + "/libmixer.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    const CommandEntry playbuffer = playbuffer_of(lib);
    ASSERT_NE(playbuffer, nullptr);

    constexpr int kThreads = 4;
#if defined(KEYRAIN_SANITIZED)
    constexpr int kCallsPerThread = 250;  // every voice is a thread, and threads are dear under sanitizers
#else
    constexpr int kCallsPerThread = 2500;  // ten thousand in all
#endif
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(1234 + t);
            for (int i = 0; i < kCallsPerThread; ++i) {
                const int kind = int(rng() % 10);
                if (kind == 0) {  // stop every sound
                    if (play(playbuffer, nullptr) != 1) ++wrong;
                    continue;
                }
                const uint16_t channels = uint16_t(rng() % 3);         // 0 is refused by the output
                const uint16_t bits = (rng() % 4 == 0) ? 24 : (rng() % 2 ? 8 : 16);  // 24 too
                const uint32_t rate = 4000 + rng() % 60000;
                Bytes image = wav_image(channels, rate, bits, pattern(rng() % 40000, uint32_t(i)));
                if (kind == 1) image[int(rng() % 24)] ^= 0x20;  // a spoilt header, mostly refused
                const int32_t played = play(playbuffer, &image);
                if (played != 0 && played != 1) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);

    // A few long sounds, then the unload while they play.
    for (int i = 0; i < 4; ++i) {
        const Bytes block = byte_set_block(wav_image(2, 44100, 16, pattern(1 << 20, i)));
        Cell result{}, arg{};
        arg.value.reference = block.data();
        playbuffer(&result, 1, &arg);
        EXPECT_EQ(result.value.logical, 1);
    }
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    const auto all = vd::streams();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const vd::StreamLog& s) { return s.open; }));
    EXPECT_GT(all.size(), size_t(kThreads * kCallsPerThread / 10));
}

}  // namespace
