// A host of the mixer for the sound-server tests, as the game is one: it does not link the wave
// output but loads libmixer.so with dlopen (which brings the wave output and SDL in), and does
// what its standard input asks, one command a line, answering each with one line:
//   play      plays a 10 s tune through playbuffer   -> the milliseconds the call took
//   sounding  waits up to 10 s for a stream to sound -> 1 or 0
//   unload    unloads the mixer                      -> the milliseconds it took
//   load      loads it again                         -> 1 or 0
//   exit      ends the process with the mixer loaded (the game leaves it so): no answer
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "mixer.h"
#include "sound_test_util.h"
#include "waveout.h"

// Under ThreadSanitizer: the sound server's client libraries are not instrumented (see
// pulse_loss_test.cpp).
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon-16.1.so\nrace:libpulse.so.0\n";
}
// Its exit is timed: without ThreadSanitizer's own second of waiting at the exit.
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }

using namespace sound_test;
using Clock = std::chrono::steady_clock;

int main() {
    void* lib = nullptr;
    const LibraryInfo* info = nullptr;
    waveout::MixStatistics (*statistics)() = nullptr;
    auto load = [&] {
        lib = dlopen(KEYRAIN_RUNTIME_DIR "/libmixer.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        info = reinterpret_cast<GetNewInfFunction>(dlsym(lib, "GetNewInf"))();
        statistics = reinterpret_cast<decltype(statistics)>(dlsym(lib, "_ZN7waveout14mix_statisticsEv"));
        return info && statistics;
    };
    if (!load()) return 2;
    Bytes block = byte_set_block(wav_image(2, 44100, 16, pattern(44100 * 4 * 10, 5)));
    auto since = [](Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); };
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "play") {
            Cell result{}, arg{};
            arg.value.reference = block.data();
            const auto t = Clock::now();
            info->commandEntries[MIXER_PLAYBUFFER_INDEX](&result, 1, &arg);
            std::cout << since(t) << std::endl;
        } else if (command == "sounding") {
            const uint64_t before = statistics().callbacks;
            const bool sounds = eventually([&] {
                const auto s = statistics();
                return s.callbacks > before + 2 && s.streams_in_last_buffer >= 1;
            });
            std::cout << sounds << std::endl;
        } else if (command == "unload") {
            const auto t = Clock::now();
            dlclose(lib);
            std::cout << since(t) << std::endl;
        } else if (command == "load") {
            std::cout << load() << std::endl;
        } else if (command == "exit") {
            std::exit(0);
        }
    }
    return 0;
}
