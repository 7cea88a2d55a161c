// The real SDL path on SDL's disk driver, for what the wave output must never do: let an
// allocation failure out of its C functions, or allocate on SDL's audio thread.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "disk_output.h"
#include "sound_test_util.h"
#include "wave_stream.h"
#include "waveout.h"

using namespace sound_test;

#if !defined(KEYRAIN_SANITIZED)
// Every operator new and delete on a thread that SDL named for an output device is counted, and
// an allocation failure is injected on demand: the n-th operator new on the arming thread from
// the arming on throws std::bad_alloc. (The sanitizers bring operator new of their own; there
// these tests are skipped.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local int t_fail_in = -1;
std::atomic<uint64_t> g_audio_thread_allocations{0};

bool on_sdl_audio_thread() {
    char name[17] = {};
    prctl(PR_GET_NAME, name);
    return std::strncmp(name, "SDLAudioP", 9) == 0;
}
}  // namespace
void* operator new(size_t size) {
    if (t_fail_in >= 0 && t_fail_in-- == 0) throw std::bad_alloc();
    if (on_sdl_audio_thread()) ++g_audio_thread_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p && on_sdl_audio_thread()) ++g_audio_thread_allocations;
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
#endif

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new DiskDriver("mix_thread", 1));

WAVEFORMATEX pcm(uint16_t channels, uint32_t rate) {
    const uint16_t block = uint16_t(channels * 2);
    return {WAVE_FORMAT_PCM, channels, rate, rate * block, block, 16, 0};
}

struct Counter {
    std::atomic<int> done{0};
    static void proc(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        if (msg == WOM_DONE) ++reinterpret_cast<Counter*>(instance)->done;
    }
};

// Many short buffers on two streams (one at the device's rate, one resampled), handed back one by
// one by the audio thread: not one allocation or release of memory on that thread.
TEST(SdlMixThread, TheMixDoesNotAllocate) {
#if defined(KEYRAIN_SANITIZED)
    GTEST_SKIP() << "allocations are counted in the plain build";
#else
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    Counter counter;
    HWAVEOUT straight = open_stream(counter, pcm(2, 48000));
    HWAVEOUT resampled = open_stream(counter, pcm(1, 44100));
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < 300; ++i) {
        HWAVEOUT h = i % 2 ? resampled : straight;
        buffers.push_back(std::make_unique<Buffer>(pattern(i % 2 ? 200 : 400, uint32_t(i))));
        WAVEHDR* header = &buffers.back()->header;
        ASSERT_EQ(waveOutPrepareHeader(h, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_TRUE(eventually([&] { return counter.done == 300; })) << counter.done;
    EXPECT_EQ(g_audio_thread_allocations.load(), 0u);
    EXPECT_EQ(waveOutClose(straight), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(resampled), MMSYSERR_NOERROR);
#endif
}

// Each function meets an allocation failure at every point where it allocates: it gives
// MMSYSERR_NOMEM (or succeeds, past its last allocation), throws nothing, and leaves the stream
// as it was, so that the same call succeeds afterwards and the sound plays whole.
TEST(SdlMixThread, AnAllocationFailureGivesNoMemoryAndLeavesTheStreamAsItWas) {
#if defined(KEYRAIN_SANITIZED)
    GTEST_SKIP() << "allocation failures are injected in the plain build";
#else
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    auto armed = [](int n, auto call) {
        t_fail_in = n;
        MMRESULT r = 99;
        try {
            r = call();
        } catch (...) {
            r = 98;  // an exception out of a C function
        }
        t_fail_in = -1;
        return r;
    };
    Counter counter;
    const int kEnough = 40;  // past the last allocation of any call
    for (const WAVEFORMATEX& f : {pcm(2, 48000), pcm(1, 22050)}) {
        const int before = counter.done;
        HWAVEOUT h = nullptr;
        int refused = 0;
        for (int n = 0; n < kEnough && !h; ++n) {
            const MMRESULT r = armed(n, [&] {
                return waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(&Counter::proc),
                                   reinterpret_cast<uintptr_t>(&counter), CALLBACK_FUNCTION);
            });
            ASSERT_TRUE(r == MMSYSERR_NOERROR || r == MMSYSERR_NOMEM) << "open, failure " << n << ": " << r;
            if (r == MMSYSERR_NOMEM) {
                EXPECT_EQ(h, nullptr);
                EXPECT_EQ(waveout::mix_statistics().open_streams, 0u);
                ++refused;
            }
        }
        ASSERT_NE(h, nullptr);
        EXPECT_GE(refused, 1);
        std::vector<std::unique_ptr<Buffer>> buffers;
        for (int b = 0; b < 6; ++b) {
            buffers.push_back(std::make_unique<Buffer>(pattern(4000 + 2 * size_t(b), uint32_t(b))));
            WAVEHDR* header = &buffers.back()->header;
            ASSERT_EQ(waveOutPrepareHeader(h, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            const uint32_t flags = header->dwFlags;
            MMRESULT r = MMSYSERR_NOMEM;
            for (int n = 0; n < kEnough && r != MMSYSERR_NOERROR; ++n) {
                r = armed(n, [&] { return waveOutWrite(h, header, sizeof(WAVEHDR)); });
                ASSERT_TRUE(r == MMSYSERR_NOERROR || r == MMSYSERR_NOMEM) << "write, failure " << n << ": " << r;
                if (r == MMSYSERR_NOMEM) {
                    EXPECT_EQ(header->dwFlags, flags) << n;
                }
            }
            ASSERT_EQ(r, MMSYSERR_NOERROR);
        }
        for (int n = 0; n < 4; ++n) {
            for (auto call : {+[](HWAVEOUT x) { return waveOutPause(x); }, +[](HWAVEOUT x) { return waveOutRestart(x); }})
                EXPECT_EQ(armed(n, [&] { return call(h); }), MMSYSERR_NOERROR) << n;
        }
        // Every buffer written once sounds and comes back.
        EXPECT_TRUE(eventually([&] { return counter.done == before + 6; })) << counter.done - before;
        for (int n = 0; n < 4; ++n) EXPECT_EQ(armed(n, [&] { return waveOutReset(h); }), MMSYSERR_NOERROR) << n;
        for (auto& b : buffers) {
            EXPECT_EQ(armed(0, [&] { return waveOutUnprepareHeader(h, &b->header, sizeof(WAVEHDR)); }), MMSYSERR_NOERROR);
        }
        EXPECT_EQ(armed(0, [&] { return waveOutClose(h); }), MMSYSERR_NOERROR);
    }
#endif
}

}  // namespace
