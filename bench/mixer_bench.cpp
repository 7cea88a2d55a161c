// Benchmarks of the mixer, each figure beside the reference it is measured against, on SDL's
// dummy output driver (real device thread, real conversion and mixing, no sound card):
//  1. playbuffer's cost for images of 1 KB, 100 KB and 10 MB against one memcpy of the image;
//  2. the wave output's mixing cost per voice for several formats, and for 32 voices at once,
//     as a share of one core;
//  3. from stop-all to silence, against the length of one device buffer.
// Figures, not pass or fail. Usage: mixer_bench [path of libmixer.so]
#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mixer.h"
#include "waveout.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void put16(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A byte-set block holding a canonical WAV image with `bytes` sample bytes of a soft noise.
Bytes block_of(uint16_t channels, uint32_t rate, uint16_t bits, size_t bytes) {
    Bytes b(8 + 44 + bytes);
    put32(b, 0, 1);
    put32(b, 4, uint32_t(44 + bytes));
    unsigned char* w = b.data() + 8;
    Bytes h(44);
    std::memcpy(&h[0], "RIFF", 4);
    put32(h, 4, uint32_t(36 + bytes));
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(h, 16, 16);
    put16(h, 20, 1);
    put16(h, 22, channels);
    put32(h, 24, rate);
    const uint16_t block = uint16_t(channels * bits / 8);
    put32(h, 28, rate * block);
    put16(h, 32, block);
    put16(h, 34, bits);
    std::memcpy(&h[36], "data", 4);
    put32(h, 40, uint32_t(bytes));
    std::memcpy(w, h.data(), 44);
    uint32_t x = 1;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1664525u + 1013904223u;
        w[44 + i] = uint8_t(bits == 8 ? 128 + int(x >> 28) - 8 : x >> 28);  // quiet
    }
    return b;
}

CommandEntry g_play = nullptr;

int32_t play(const Bytes* block) {
    Cell result{}, arg{};
    arg.value.reference = block ? block->data() : nullptr;
    g_play(&result, 1, &arg);
    return result.value.logical;
}

void wait_streams_closed() {
    while (waveout::mix_statistics().open_streams != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void wait_streams_open(uint32_t n) {
    while (waveout::mix_statistics().open_streams < n) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string library = argc > 1 ? argv[1] : std::string(KEYRAIN_RUNTIME_DIR) + "/libmixer.so";
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s\n", library.c_str());
        return 1;
    }
    g_play = reinterpret_cast<GetNewInfFunction>(dlsym(lib, "GetNewInf"))()->commandEntries[5];
    if (waveOutGetNumDevs() == 0) {
        std::fprintf(stderr, "no output device (SDL dummy driver)\n");
        return 1;
    }
    const waveout::MixStatistics dev = waveout::mix_statistics();
    const double buffer_ms = 1000.0 * dev.device_buffer_frames / dev.device_rate;
    utsname u{};
    uname(&u);
    std::printf("# mixer benchmark\n\nmachine: %s %s, %u cores; device: SDL dummy driver, %u Hz, %u channels, "
                "%u frames a buffer (%.1f ms)\n\n",
                u.machine, u.release, std::thread::hardware_concurrency(), dev.device_rate, dev.device_channels,
                dev.device_buffer_frames, buffer_ms);

    // 1. playbuffer against memcpy.
    std::printf("## playbuffer against one memcpy of the image (median of 21)\n\n");
    std::printf("| image | playbuffer | memcpy, fresh target | memcpy, warm target | ratio to fresh | ratio to warm |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (size_t size : {size_t(1) << 10, size_t(100) << 10, size_t(10) << 20}) {
        const Bytes block = block_of(2, 44100, 16, size - 44);
        std::vector<double> pb, fresh, warm;
        Bytes target(block.size());
        for (int i = 0; i < 21; ++i) {
            auto t = Clock::now();
            play(&block);
            pb.push_back(ms_since(t));
            play(nullptr);
            wait_streams_closed();

            t = Clock::now();
            auto* f = static_cast<unsigned char*>(std::malloc(size));
            std::memcpy(f, block.data() + 8 + 44, size - 44);
            fresh.push_back(ms_since(t));
            asm volatile("" : : "r"(f) : "memory");
            std::free(f);

            t = Clock::now();
            std::memcpy(target.data(), block.data() + 8 + 44, size - 44);
            asm volatile("" : : "r"(target.data()) : "memory");
            warm.push_back(ms_since(t));
        }
        const double p = median(pb), fr = median(fresh), wa = median(warm);
        std::printf("| %zu KB | %.4f ms | %.4f ms | %.4f ms | %.2f | %.2f |\n", size >> 10, p, fr, wa, p / fr, p / wa);
    }
    std::printf("\ntarget: at most 1.5 memcpys for 10 MB\n\n");

    // 2. Mixing cost.
    struct Format {
        const char* name;
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
    };
    const Format formats[] = {{"8-bit mono 11025", 1, 11025, 8},     {"8-bit stereo 22050", 2, 22050, 8},
                              {"16-bit mono 22050", 1, 22050, 16},  {"16-bit stereo 44100", 2, 44100, 16},
                              {"16-bit stereo 48000", 2, 48000, 16}};
    std::printf("## mixing, 32 voices of one format for 1 s (thread CPU time inside the device callback)\n\n");
    std::printf("| format | share of one core, 32 voices | per voice | target for 32 voices |\n|---|---|---|---|\n");
    double worst = 0;
    for (const Format& f : formats) {
        const Bytes block = block_of(f.channels, f.rate, f.bits, size_t(f.rate) * f.channels * f.bits / 8 * 3);
        for (int i = 0; i < 32; ++i) play(&block);
        wait_streams_open(32);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all 32 in the mix
        const auto a = waveout::mix_statistics();
        const auto t = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto b = waveout::mix_statistics();
        const double wall_ns = ms_since(t) * 1e6;
        const double share = 100.0 * double(b.mix_nanoseconds - a.mix_nanoseconds) / wall_ns;
        worst = std::max(worst, share);
        std::printf("| %s | %.3f %% | %.4f %% | under 2 %% |\n", f.name, share, share / 32);
        play(nullptr);
        wait_streams_closed();
    }

    // 3. Stop-all to silence.
    std::printf("\n## stop-all to silence, 32 voices (median of 11)\n\n");
    std::vector<double> to_silence;
    std::vector<double> buffers;
    const Bytes block = block_of(2, 44100, 16, 44100 * 4 * 3);
    for (int k = 0; k < 11; ++k) {
        for (int i = 0; i < 32; ++i) play(&block);
        wait_streams_open(32);
        while (waveout::mix_statistics().streams_in_last_buffer < 32) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const uint64_t c0 = waveout::mix_statistics().callbacks;
        const auto t = Clock::now();
        play(nullptr);
        // Silence: a device buffer mixed after the stop in which no voice sounds, or every stream
        // closed (the device is then paused and gives out silence from its next buffer on).
        for (;;) {
            const auto s = waveout::mix_statistics();
            if ((s.callbacks > c0 && s.streams_in_last_buffer == 0) || s.open_streams == 0) {
                to_silence.push_back(ms_since(t));
                buffers.push_back(double(s.callbacks - c0));
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        wait_streams_closed();
    }
    std::printf("| measure | figure | reference |\n|---|---|---|\n");
    std::printf("| stop-all until no voice is mixed any more | %.3f ms | one device buffer = %.2f ms |\n",
                median(to_silence), buffer_ms);
    std::printf("| device buffers mixed in that time | %.0f | at most 1 |\n", median(buffers));
    std::printf("\nThe buffer being played when the stop comes still sounds out: silence follows within that one\n"
                "buffer plus the time above.\n");
    dlclose(lib);
    return 0;
}
