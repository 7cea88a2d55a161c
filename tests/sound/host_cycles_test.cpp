// The mixer as an outside host uses it: a program that does not link the wave output loads
// libmixer.so with dlopen (which brings the wave output and SDL in with it), plays and unloads.
//  - An unload right after a start returns, in fresh processes, at every delay from 0 to 500 ms,
//    with the wave output loaded along with the mixer or loaded and kept first.
//  - A hundred load, play, unload cycles leave the heap as it was from the tenth cycle on, and
//    LeakSanitizer (in the sanitizer builds) finds nothing at the end.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "mixer.h"
#include "mixer_library.h"
#include "sound_test_util.h"

#if defined(KEYRAIN_SANITIZED)
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // the sanitizers' own allocator
#endif

using namespace sound_test;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kMixer = std::string(KEYRAIN_RUNTIME_DIR) + "/libmixer.so";
const std::string kWaveOut = std::string(KEYRAIN_RUNTIME_DIR) + "/libkeyrain_waveout.so";

size_t heap_in_use() {
#if defined(KEYRAIN_SANITIZED)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Loads the mixer, plays a 2 s tune, waits `delay`, unloads; gives the unload's time in ms.
double play_and_unload(std::chrono::milliseconds delay) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    void* lib = dlopen(kMixer.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return -1;
    const Bytes tune = wav_image(2, 44100, 16, pattern(44100 * 4 * 2, 7));
    const CommandEntry playbuffer = playbuffer_of(lib);
    if (!playbuffer || play(playbuffer, &tune) != 1) return -1;
    std::this_thread::sleep_for(delay);
    const auto t = Clock::now();
    if (dlclose(lib) != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Child {
    pid_t pid;
    int pipe;
};

// One fresh process per run; it reports the unload's time in ms, or nothing when it hangs.
Child start_child(std::chrono::milliseconds delay, bool keep_waveout) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, -1};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (keep_waveout && !dlopen(kWaveOut.c_str(), RTLD_NOW | RTLD_GLOBAL)) _exit(2);
        const double ms = play_and_unload(delay);
        const std::string text = std::to_string(ms) + "\n";
        if (write(fds[1], text.data(), text.size()) < 0) _exit(3);
        _exit(0);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// The unload's time reported by the child, or -1 when none came before the deadline (the child
// is then killed).
double finish_child(const Child& c, Clock::time_point deadline) {
    std::string text;
    char buffer[64];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{c.pipe, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
        const ssize_t n = read(c.pipe, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    close(c.pipe);
    int status = 0;
    if (text.empty()) kill(c.pid, SIGKILL);
    waitpid(c.pid, &status, 0);
    return text.empty() ? -1 : std::stod(text);
}

TEST(HostCycles, UnloadRightAfterAStartReturnsAtOnce) {
    // Before any sound in this process: each child must bring everything up itself.
    ASSERT_EQ(dlopen(kWaveOut.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    constexpr int kRuns = 100, kAtOnce = 10;
    int hung = 0;
    double slowest = 0;
    for (int first = 0; first < kRuns; first += kAtOnce) {
        std::vector<Child> children;
        for (int i = first; i < first + kAtOnce; ++i)
            children.push_back(start_child(std::chrono::milliseconds(i * 500 / (kRuns - 1)), i % 2 == 1));
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < kAtOnce; ++i) {
            const double ms = finish_child(children[size_t(i)], deadline);
            if (ms < 0) {
                ++hung;
                ADD_FAILURE() << "run " << first + i << ": the unload did not return";
            }
            slowest = std::max(slowest, ms);
        }
    }
    EXPECT_EQ(hung, 0);
    // Stopping a voice is a reset of its stream and the end of its thread: far below a second.
    EXPECT_LT(slowest, 1000.0);
    RecordProperty("slowest_unload_ms", std::to_string(slowest));
}

TEST(HostCycles, HundredLoadPlayUnloadCyclesLeaveTheHeapAsItWas) {
    size_t at_tenth = 0;
    for (int cycle = 1; cycle <= 100; ++cycle) {
        ASSERT_GE(play_and_unload(std::chrono::milliseconds(cycle % 3 == 0 ? 30 : 0)), 0) << cycle;
        ASSERT_EQ(dlopen(kWaveOut.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the wave output stays loaded";
        if (cycle == 10) at_tenth = heap_in_use();
    }
    const size_t at_last = heap_in_use();
    // A cycle's loss was 67 KB; ninety cycles may not add up to one.
    EXPECT_LT(at_last, at_tenth + 32 * 1024) << "from " << at_tenth << " to " << at_last << " bytes";
}

}  // namespace
