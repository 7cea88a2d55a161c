// The real SDL path on SDL's disk driver, with an allocation failure put into one call: this
// program's own malloc, calloc and realloc (in front of the C library's, so SDL's, libsoxr's and
// the C++ runtime's allocations go through them) fail the n-th allocation on the calling thread
// from the arming on. Each run is a fresh process, so that the call is the first of its kind:
// the first call of the wave output, the one that starts SDL's audio subsystem and opens the
// device, the first stream of a new rate. Each gives MMSYSERR_NOMEM (waveOutGetNumDevs: 0) or
// succeeds, lets nothing be thrown, does not crash, and once memory is back a sound plays whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "disk_output.h"
#include "sound_test_util.h"
#include "wave_stream.h"
#include "waveout.h"

using namespace sound_test;

#if !defined(KEYRAIN_SANITIZED)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}
namespace {
thread_local long t_fail_in = -1;  // the allocations on this thread before the one that fails
thread_local bool t_failed = false;
bool fails() {
    if (t_fail_in < 0) return false;
    if (t_fail_in-- > 0) return false;
    t_failed = true;
    return true;
}
}  // namespace
extern "C" void* malloc(size_t n) { return fails() ? nullptr : __libc_malloc(n); }
extern "C" void* calloc(size_t n, size_t size) { return fails() ? nullptr : __libc_calloc(n, size); }
extern "C" void* realloc(void* p, size_t n) { return fails() ? nullptr : __libc_realloc(p, n); }
extern "C" void free(void* p) { __libc_free(p); }
#endif

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new DiskDriver("alloc_failure", 1));

WAVEFORMATEX pcm(uint32_t rate) { return {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0}; }

struct Counter {
    std::atomic<int> done{0};
    static void proc(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        if (msg == WOM_DONE) ++reinterpret_cast<Counter*>(instance)->done;
    }
};

// Once memory is back: the device is there (after the retry delay of a refused open), and a
// stream of `rate` plays a buffer to its end. 0 when all is well, else what failed.
int plays_again(uint32_t rate) {
    if (!eventually([] { return waveOutGetNumDevs() == 1; }, std::chrono::seconds(5))) return 10;
    Counter counter;
    HWAVEOUT h = nullptr;
    const WAVEFORMATEX f = pcm(rate);
    if (waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(&Counter::proc),
                    reinterpret_cast<uintptr_t>(&counter), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
        return 11;
    Buffer b(pattern(rate / 10 * 4, 1));
    if (waveOutPrepareHeader(h, &b.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return 12;
    if (waveOutWrite(h, &b.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return 13;
    if (!eventually([&] { return counter.done == 1; }, std::chrono::seconds(10))) return 14;  // a dead output
    waveOutUnprepareHeader(h, &b.header, sizeof(WAVEHDR));
    return waveOutClose(h) == MMSYSERR_NOERROR ? 0 : 15;
}

// In a fresh process: `before` runs, then `call` with its n-th allocation failing. The child's
// exit status: 0 when the call gave an allowed answer and plays_again holds, 1 when it did so
// without meeting the failure (the call makes fewer allocations), else what went wrong; a crash
// shows as its signal.
int run_child(long n, const std::function<void()>& before, const std::function<int()>& call, uint32_t rate) {
    const pid_t pid = fork();
    if (pid == 0) {
        before();
#if !defined(KEYRAIN_SANITIZED)
        t_failed = false;
        t_fail_in = n;
#endif
        int answer = 0;
        try {
            answer = call();
        } catch (...) {
            answer = 20;  // an exception out of a C function
        }
#if !defined(KEYRAIN_SANITIZED)
        t_fail_in = -1;
        const bool failed = t_failed;
#else
        const bool failed = false;
#endif
        if (answer != 0) _exit(answer);
        const int again = plays_again(rate);
        _exit(again != 0 ? again : failed ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Every failure point of the call, one run each, until a run meets none.
void every_failure_point(const char* what, const std::function<void()>& before, const std::function<int()>& call,
                         uint32_t rate) {
    long points = 0, failures = 0;
    for (long n = 0; n < 20000; ++n) {
        const int r = run_child(n, before, call, rate);
        if (r == 1) break;
        ++points;
        EXPECT_EQ(r, 0) << what << ", allocation " << n << " failing: "
                        << (r >= 100 ? "killed by signal " + std::to_string(r - 100) : "status " + std::to_string(r));
        if (r != 0 && ++failures == 20) return;  // enough to see what goes wrong
    }
    ::testing::Test::RecordProperty(std::string(what) + "_failure_points", std::to_string(points));
    std::cout << what << ": " << points << " failure points" << std::endl;
    EXPECT_GT(points, 0) << what;
}

// 0: the call gave MMSYSERR_NOMEM (waveOutGetNumDevs: 0) or succeeded.
int gave_nomem_or_success(MMRESULT r) { return r == MMSYSERR_NOERROR || r == MMSYSERR_NOMEM ? 0 : 30 + int(r); }

// Not run yet (DISABLED_): on this tree they still find crashes at failure points of SDL's start
// (of 78 points of the first waveOutGetNumDevs: SIGSEGV at 3, 6 and 9, SIGABRT at 74 and 77) and
// of libsoxr while the first stream of a new rate is made (SIGSEGV from point 10 on at 22050 Hz);
// run them with --gtest_also_run_disabled_tests.
#if defined(KEYRAIN_SANITIZED)
#define SKIP_SANITIZED() GTEST_SKIP() << "allocation failures are injected in the plain build"
#else
#define SKIP_SANITIZED() (void)0
#endif

TEST(SdlAllocFailure, DISABLED_TheFirstCallThatStartsTheOutput) {
    SKIP_SANITIZED();
    every_failure_point("waveOutGetNumDevs", [] {}, [] { return waveOutGetNumDevs() <= 1 ? 0 : 40; }, 48000);
}

TEST(SdlAllocFailure, DISABLED_TheFirstCallOfAllIsAnOpen) {
    SKIP_SANITIZED();
    every_failure_point("first waveOutOpen", [] {}, [] {
        HWAVEOUT h = nullptr;
        const WAVEFORMATEX f = pcm(22050);
        const MMRESULT r = waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
        if (r == MMSYSERR_BADDEVICEID) return 0;  // the device's open failed: no device for now
        if (r == MMSYSERR_NOERROR) return waveOutClose(h) == MMSYSERR_NOERROR ? 0 : 41;
        return gave_nomem_or_success(r);
    }, 22050);
}

TEST(SdlAllocFailure, DISABLED_TheFirstStreamOfANewRate) {
    SKIP_SANITIZED();
    for (uint32_t rate : {22050u, 48000u}) {
        every_failure_point(("waveOutOpen at " + std::to_string(rate)).c_str(), [] { waveOutGetNumDevs(); }, [rate] {
            HWAVEOUT h = nullptr;
            const WAVEFORMATEX f = pcm(rate);
            const MMRESULT r = waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
            if (r == MMSYSERR_NOERROR) return waveOutClose(h) == MMSYSERR_NOERROR ? 0 : 41;
            if (r == MMSYSERR_NOMEM && waveout::mix_statistics().open_streams != 0) return 42;
            return gave_nomem_or_success(r);
        }, rate);
    }
}

}  // namespace
