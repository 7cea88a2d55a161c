// The real SDL path on SDL's disk driver, for what the wave output must never do: let an
// allocation failure out of its C functions, or allocate on SDL's audio thread.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>

#include "../support/process_threads.h"
#include "disk_output.h"
#include "sound_test_util.h"
#include "wave_stream.h"
#include "waveout.h"

using namespace sound_test;

#if !defined(KEYRAIN_SANITIZED)
// Every allocation and release of memory on a thread that SDL named for an output device is
// counted, whoever asks for it (the wave output, libsoxr, the C++ library): malloc and its kin
// are this program's own, over the C library's. An allocation failure is injected on demand: the
// n-th operator new on the arming thread from the arming on throws std::bad_alloc. (The
// sanitizers bring allocators of their own; there these tests are skipped.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}
namespace {
thread_local int t_fail_in = -1;
std::atomic<uint64_t> g_audio_thread_allocations{0};

bool on_sdl_audio_thread() {
    char name[17] = {};
    prctl(PR_GET_NAME, name);
    return std::strncmp(name, "SDLAudioP", 9) == 0;
}
void count() {
    if (on_sdl_audio_thread()) g_audio_thread_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
extern "C" {
void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    count();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    if (p) count();
    __libc_free(p);
}
}
void* operator new(size_t size) {
    if (t_fail_in >= 0 && t_fail_in-- == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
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
// one by the audio thread; then the resampled stream sounding again after a second's silence, its
// group started again after a reset in the middle of a sound, a reset beside another stream of its
// rate, and a group of a new rate started: not one allocation or release of memory on that thread
// at any of these.
TEST(SdlMixThread, TheMixDoesNotAllocate) {
#if defined(KEYRAIN_SANITIZED)
    GTEST_SKIP() << "allocations are counted in the plain build";
#else
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    // The disk driver's own first write (its file's buffer) is behind us.
    const uint64_t asked = waveout::mix_statistics().callbacks;
    ASSERT_TRUE(eventually([&] { return waveout::mix_statistics().callbacks >= asked + 3; }));
    g_audio_thread_allocations = 0;
    Counter counter;
    HWAVEOUT straight = open_stream(counter, pcm(2, 48000));
    HWAVEOUT resampled = open_stream(counter, pcm(1, 44100));
    std::vector<std::unique_ptr<Buffer>> buffers;
    auto write = [&](HWAVEOUT h, size_t bytes, uint32_t seed) {
        buffers.push_back(std::make_unique<Buffer>(pattern(bytes, seed)));
        WAVEHDR* header = &buffers.back()->header;
        ASSERT_EQ(waveOutPrepareHeader(h, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    };
    for (int i = 0; i < 300; ++i) write(i % 2 ? resampled : straight, i % 2 ? 200 : 400, uint32_t(i));
    EXPECT_TRUE(eventually([&] { return counter.done == 300; })) << counter.done;
    EXPECT_EQ(g_audio_thread_allocations.load(), 0u) << "while two streams play";
    // A second's silence (every group falls silent), then the resampled stream sounds again.
    const uint64_t quiet = waveout::mix_statistics().callbacks;
    ASSERT_TRUE(eventually([&] { return waveout::mix_statistics().callbacks >= quiet + 50; }));
    for (int i = 0; i < 4; ++i) write(resampled, 2000, uint32_t(1000 + i));
    EXPECT_TRUE(eventually([&] { return counter.done == 304; })) << counter.done;
    EXPECT_EQ(g_audio_thread_allocations.load(), 0u) << "at a group's start again";
    // A reset in the middle of a long sound, and the stream written again at once.
    write(resampled, 88200, 2000);
    const uint64_t playing = waveout::mix_statistics().callbacks;
    ASSERT_TRUE(eventually([&] { return waveout::mix_statistics().callbacks >= playing + 8; }));
    EXPECT_EQ(waveOutReset(resampled), MMSYSERR_NOERROR);
    write(resampled, 4000, 2001);
    EXPECT_TRUE(eventually([&] { return counter.done == 306; })) << counter.done;
    EXPECT_EQ(g_audio_thread_allocations.load(), 0u) << "at a reset and the start after it";
    // A reset beside another stream of its rate, which sounds on.
    HWAVEOUT beside = open_stream(counter, pcm(1, 44100));
    write(beside, 88200, 2002);
    write(resampled, 88200, 2003);
    const uint64_t both = waveout::mix_statistics().callbacks;
    ASSERT_TRUE(eventually([&] { return waveout::mix_statistics().callbacks >= both + 8; }));
    EXPECT_EQ(waveOutReset(resampled), MMSYSERR_NOERROR);
    EXPECT_TRUE(eventually([&] { return counter.done == 308; })) << counter.done;
    EXPECT_EQ(waveOutClose(beside), MMSYSERR_NOERROR);
    EXPECT_EQ(g_audio_thread_allocations.load(), 0u) << "at a reset beside another stream of its rate";
    // A new rate: its group is made and started.
    HWAVEOUT other_rate = open_stream(counter, pcm(2, 22050));
    write(other_rate, 8000, 3000);
    EXPECT_TRUE(eventually([&] { return counter.done == 309; })) << counter.done;
    EXPECT_EQ(g_audio_thread_allocations.load(), 0u) << "at the start of a new rate's group";
    EXPECT_EQ(waveOutClose(straight), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(resampled), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(other_rate), MMSYSERR_NOERROR);
    const uint64_t closed = waveout::mix_statistics().callbacks;
    ASSERT_TRUE(eventually([&] { return waveout::mix_statistics().callbacks >= closed + 50; }));
    EXPECT_EQ(g_audio_thread_allocations.load(), 0u) << "after the streams closed";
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
        // A reset while a long buffer sounds (what it gave the mix is to be dropped): refused as
        // it was, with the buffer still queued, until the memory is there.
        {
            Buffer long_one(pattern(size_t(f.nAvgBytesPerSec), 99));
            ASSERT_EQ(waveOutPrepareHeader(h, &long_one.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            const int done = counter.done;
            ASSERT_EQ(waveOutWrite(h, &long_one.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            const uint64_t mixed = waveout::mix_statistics().callbacks;
            ASSERT_TRUE(eventually([&] { return waveout::mix_statistics().callbacks >= mixed + 4; }));
            MMRESULT r = MMSYSERR_NOMEM;
            int refused_resets = 0;
            for (int n = 0; n < kEnough && r != MMSYSERR_NOERROR; ++n) {
                r = armed(n, [&] { return waveOutReset(h); });
                ASSERT_TRUE(r == MMSYSERR_NOERROR || r == MMSYSERR_NOMEM) << "reset, failure " << n << ": " << r;
                if (r == MMSYSERR_NOMEM) {
                    ++refused_resets;
                    EXPECT_TRUE(long_one.header.dwFlags & WHDR_INQUEUE) << n;
                    EXPECT_EQ(counter.done, done) << n;
                }
            }
            ASSERT_EQ(r, MMSYSERR_NOERROR);
            if (f.nSamplesPerSec != 48000) EXPECT_GE(refused_resets, 1) << "a resampled stream's reset needs memory";
            EXPECT_EQ(counter.done, done + 1);
            EXPECT_EQ(waveOutUnprepareHeader(h, &long_one.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        for (auto& b : buffers) {
            EXPECT_EQ(armed(0, [&] { return waveOutUnprepareHeader(h, &b->header, sizeof(WAVEHDR)); }), MMSYSERR_NOERROR);
        }
        EXPECT_EQ(armed(0, [&] { return waveOutClose(h); }), MMSYSERR_NOERROR);
    }
#endif
}

// Streams of 300 source rates, one after another, each played and closed, while one stream stays
// open (the device with it): a rate no stream uses any more leaves nothing behind. The resident
// memory stays flat, and the groups the mix goes through do not pile up.
TEST(SdlMixThread, RatesNoLongerInUseLeaveNothingBehind) {
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    Counter counter;
    HWAVEOUT kept = open_stream(counter, pcm(1, 44100));
    Buffer tune(pattern(88200, 7));
    ASSERT_EQ(waveOutPrepareHeader(kept, &tune.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // The audio thread's time a buffer while the kept stream plays a second alone.
    auto mix_us = [&] {
        const int done = counter.done;
        const waveout::MixStatistics before = waveout::mix_statistics();
        EXPECT_EQ(waveOutWrite(kept, &tune.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_TRUE(eventually([&] { return counter.done == done + 1; }));
        const waveout::MixStatistics after = waveout::mix_statistics();
        return double(after.mix_nanoseconds - before.mix_nanoseconds) / 1000.0 / double(after.callbacks - before.callbacks);
    };
    Bytes sound = pattern(2000, 3);
    auto play_rate = [&](uint32_t rate) {
        HWAVEOUT h = open_stream(counter, pcm(2, rate));
        ASSERT_NE(h, nullptr);
        WAVEHDR header{};
        header.lpData = reinterpret_cast<char*>(sound.data());
        header.dwBufferLength = uint32_t(sound.size());
        const int done = counter.done;
        ASSERT_EQ(waveOutPrepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_TRUE(eventually([&] { return counter.done == done + 1; }));
        EXPECT_EQ(waveOutUnprepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    };
    for (uint32_t i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(play_rate(9001 + 97 * i));  // the allocator warmed up
    const double mix_before = std::min({mix_us(), mix_us(), mix_us()});
    const long rss_before = test::resident_kb();
    for (uint32_t i = 20; i < 320; ++i) ASSERT_NO_FATAL_FAILURE(play_rate(9001 + 97 * i));
    const long rss_after = test::resident_kb();
    const uint32_t groups_after = waveout::mix_statistics().rate_groups;
    const double mix_after = std::min({mix_us(), mix_us(), mix_us()});
    std::printf("[ figures  ] over 300 rates: resident %ld kB -> %ld kB, %u rate groups kept; mixing the stream left "
                "%.1f -> %.1f us a buffer\n",
                rss_before, rss_after, groups_after, mix_before, mix_after);
    // The kept stream's group, the last rate's, and one retired that no open or close has taken
    // yet: the mix of the stream left goes through no more groups than at the start (its cost, a
    // figure of the audio thread's time that a busy machine sways by half, is printed above).
    EXPECT_LE(groups_after, 3u);
#if !defined(KEYRAIN_SANITIZED)  // whose allocators keep freed memory aside for a while
    EXPECT_LT(rss_after - rss_before, 8 * 1024) << "kB more resident";
#endif
    EXPECT_EQ(waveOutUnprepareHeader(kept, &tune.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(kept), MMSYSERR_NOERROR);
}

}  // namespace
