// The unload of the mixer right after a start, as an outside host does it: in fresh processes
// (this program does not link the wave output, which comes and goes with the mixer), a 2 s sound
// is started and the library unloaded after 0 to 500 ms; the unload's time against an unload
// with no sound started, in the same fresh processes. A run that hangs is stopped after 20 s.
// Figures, not pass or fail. Usage: mixer_unload [path of libmixer.so]
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mixer.h"
#include "../tests/sound/mixer_library.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;
std::string g_library;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// In the child: load, play (or not), wait, unload; gives the unload's time.
double load_play_unload(bool play, int delay_ms) {
    void* lib = dlopen(g_library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return -1;
    const CommandEntry playbuffer = sound_test::playbuffer_of(lib);
    const Bytes tune = sound_test::wav_image(2, 44100, 16, Bytes(44100 * 4 * 2));  // 2 s of silence
    if (play && playbuffer) sound_test::play(playbuffer, &tune);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const auto t = Clock::now();
    dlclose(lib);
    return ms_since(t);
}

// One fresh process; the unload's time, or -1 when it did not return within 20 s.
double in_fresh_process(bool play, int delay_ms) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const double ms = load_play_unload(play, delay_ms);
        if (write(fds[1], &ms, sizeof ms) < 0) _exit(3);
        _exit(0);
    }
    close(fds[1]);
    double ms = -1;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 20000) > 0 && read(fds[0], &ms, sizeof ms) != sizeof ms) ms = -1;
    close(fds[0]);
    if (ms < 0) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return ms;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    g_library = argc > 1 ? argv[1] : std::string(KEYRAIN_RUNTIME_DIR) + "/libmixer.so";
    constexpr int kRuns = 40;
    std::vector<double> after_start, reference;
    int hung = 0;
    for (int i = 0; i < kRuns; ++i) {
        const int delay = i * 500 / (kRuns - 1);
        const double ms = in_fresh_process(true, delay);
        if (ms < 0)
            ++hung;
        else
            after_start.push_back(ms);
        const double r = in_fresh_process(false, delay);
        if (r >= 0) reference.push_back(r);
    }
    std::printf("# unload right after a start\n\n"
                "%d fresh processes each: a 2 s sound started (or none), the mixer unloaded 0 to 500 ms later.\n\n",
                kRuns);
    std::printf("| unload | runs that returned | median | 90th percentile | largest |\n|---|---|---|---|---|\n");
    if (!after_start.empty())
        std::printf("| right after a start | %zu of %d | %.2f ms | %.2f ms | %.2f ms |\n", after_start.size(), kRuns,
                    percentile(after_start, 0.5), percentile(after_start, 0.9), percentile(after_start, 1.0));
    else
        std::printf("| right after a start | 0 of %d | | | |\n", kRuns);
    if (!reference.empty())
        std::printf("| reference: no sound started | %zu of %d | %.2f ms | %.2f ms | %.2f ms |\n", reference.size(), kRuns,
                    percentile(reference, 0.5), percentile(reference, 0.9), percentile(reference, 1.0));
    const double largest = after_start.empty() ? 0 : percentile(after_start, 1.0);
    std::printf("\nTarget every unload right after a start returns, within 1 s: %s (%d hung, largest %.2f ms)\n",
                hung == 0 && largest < 1000 ? "met" : "**not met**", hung, largest);
    return 0;
}
