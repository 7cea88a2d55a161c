// Benchmarks of the mixer, each figure beside the reference it is measured against, on SDL's
// dummy output driver (real device thread, real conversion and mixing, no sound card):
//  1. playbuffer's cost for images of 1 KB, 100 KB and 10 MB against one memcpy of the image;
//  2. the cost of 32 voices at once for several formats, as a share of one core: the whole
//     process over the voices' whole life (decoding on the voice threads, one resampler a source
//     rate on the device's thread), and the device callback alone, and 32 voices resampled from
//     44.1 kHz against the same at the device's 48 kHz;
//  3. one tune with a pop every 300 ms, whole process, against the device running with no sound;
//  4. from stop-all to silence, against the length of one device buffer;
//  5. threads and thread stacks after 200 sounds have ended, against the idle figures;
//  6. the device left unused: when it closes, what the process costs then, and how soon the next
//     pop after it is open and heard.
// The sounded span per format and the unload right after a start are in mixer_span.cpp and
// mixer_unload.cpp. Figures, not pass or fail. Usage: mixer_bench [path of libmixer.so]
#include <dlfcn.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mixer.h"
#include "waveout.h"
#include "../tests/sound/sound_test_util.h"
#include "../tests/support/process_threads.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// Elapsed wall time in fractional milliseconds. The steady clock never steps back, so a change of
// the system time cannot distort a figure.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes its own copy, because sorting would reorder the caller's samples. With an odd count the
// result is the true middle, such as index 10 of 21; with an even count it is the upper of the two
// middle values. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using sound_test::byte_set_block;
using sound_test::put16;
using sound_test::wav_image;

// A byte-set block holding a canonical WAV image with `bytes` sample bytes of a soft noise.
Bytes block_of(uint16_t channels, uint32_t rate, uint16_t bits, size_t bytes) {
    Bytes samples(bytes);
    // The fixed seed gives the same samples on every run, so figures can be compared. The unsigned
    // arithmetic wraps at 32 bits by definition, and the top four bits of each state become the
    // noise, 0 to 15.
    uint32_t x = 1;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1664525u + 1013904223u;
        // Eight-bit WAV samples are unsigned with silence at 128, so the bytes lie between 120 and
        // 135. For 16 bits every byte is 0 to 15, so a little-endian sample is at most 0x0F0F, or
        // 3855 of 32767.
        samples[i] = uint8_t(bits == 8 ? 128 + int(x >> 28) - 8 : x >> 28);  // quiet
    }
    return byte_set_block(wav_image(channels, rate, bits, samples));
}

// Set once in main from the library's command table. It must be set before the first call of play
// and is valid only until the library is unloaded.
CommandEntry g_play = nullptr;

// Calls the library's command through its generic calling form: one result cell and one argument
// cell that points at the block's bytes. A null block passes a null reference, which the benchmark
// uses as stop-all.
int32_t play(const Bytes* block) {
    Cell result{}, arg{};
    arg.value.reference = block ? block->data() : nullptr;
    g_play(&result, 1, &arg);
    return result.value.logical;
}

// Polls until the mixer reports no open stream, so that voices of one measurement do not run on
// into the next. It has no time limit. The sleeping costs the benchmark's own thread, whose CPU
// time process_cpu_ms leaves out.
void wait_streams_closed() {
    while (waveout::mix_statistics().open_streams != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Returns once at least n streams are open at the same time. The sounds must therefore last long
// enough to overlap, otherwise the count may never reach n and the wait does not end.
void wait_streams_open(uint32_t n) {
    while (waveout::mix_statistics().open_streams < n) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// CPU time of the whole process but the benchmark's own thread (which only starts sounds and
// waits), in ms.
double process_cpu_ms() {
    // RUSAGE_SELF adds up all threads of the process, including those that have already ended, so
    // the work of finished voice threads still counts.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // This clock belongs to the calling thread, so the function has to be called from the
    // benchmark's thread; from another one it would subtract the wrong share.
    timespec own{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
    // Everything is brought to milliseconds: 2 s and 500000 µs give 2500 ms. The value is a
    // running total since the process started, so callers use only the difference of two readings.
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3 -
           (own.tv_sec * 1e3 + own.tv_nsec / 1e6);
}

using test::thread_count;
using test::thread_stacks;

const char* verdict(bool met) { return met ? "met" : "**not met**"; }

}  // namespace

// The sections run in a fixed order and lean on each other: the idle share measured after the
// mixing section is the reference for the tune and for the closed device, and the last section
// counts on about a second having passed since the last sound ended.
int main(int argc, char** argv) {
    // SDL reads this variable when its audio starts, so it has to be set before the library is
    // loaded or a wave call is made. The last argument replaces a value already in the
    // environment.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string library = argc > 1 ? argv[1] : std::string(KEYRAIN_RUNTIME_DIR) + "/libmixer.so";
    // RTLD_NOW resolves every symbol here, so an unresolved function shows up as a load failure
    // and no lazy binding falls into a timed call.
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s\n", library.c_str());
        return 1;
    }
    // The command is picked by its position in the table, so the index has to change if the
    // library's entries are reordered.
    g_play = reinterpret_cast<GetNewInfFunction>(dlsym(lib, "GetNewInf"))()->commandEntries[5];
    if (waveOutGetNumDevs() == 0) {
        std::fprintf(stderr, "no output device (SDL dummy driver)\n");
        return 1;
    }
    const waveout::MixStatistics dev = waveout::mix_statistics();
    // Length of one device buffer, the yardstick for the stop-all and first-pop targets. For
    // example, 480 frames at 48000 Hz are 10 ms.
    const double buffer_ms = 1000.0 * dev.device_buffer_frames / dev.device_rate;
    utsname u{};
    uname(&u);
    std::printf("# mixer benchmark\n\nmachine: %s %s, %u cores; device: SDL dummy driver, %u Hz, %u channels, "
                "%u frames a buffer (%.1f ms)\n\n",
                u.machine, u.release, std::thread::hardware_concurrency(), dev.device_rate, dev.device_channels,
                dev.device_buffer_frames, buffer_ms);

    // 1. playbuffer against memcpy.
    double ratio_10mb = 0;
    std::printf("## playbuffer against one memcpy of the image (median of 21)\n\n");
    std::printf("| image | playbuffer | memcpy, fresh target | memcpy, warm target | ratio to fresh | ratio to warm |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (size_t size : {size_t(1) << 10, size_t(100) << 10, size_t(10) << 20}) {
        // The WAV header takes 44 bytes, so header and samples together make exactly the stated
        // image size.
        const Bytes block = block_of(2, 44100, 16, size - 44);
        std::vector<double> pb, fresh, warm;
        // Allocated and zero-filled once outside the loop, so its pages are already mapped when
        // the warm copy is timed.
        Bytes target(block.size());
        for (int i = 0; i < 21; ++i) {
            auto t = Clock::now();
            play(&block);
            pb.push_back(ms_since(t));
            // The 10 MB image holds about 59 s of sound at 176400 bytes a second. Without the stop
            // and the wait, voices would pile up round after round and compete with the copies
            // timed below.
            play(nullptr);
            wait_streams_closed();

            t = Clock::now();
            // The allocation is inside the timed span, so the cost of touching newly mapped pages
            // counts as part of the fresh copy.
            auto* f = static_cast<unsigned char*>(std::malloc(size));
            // Skips the 8 bytes in front of the image and its 44-byte header, so only the samples
            // are copied.
            std::memcpy(f, block.data() + 8 + 44, size - 44);
            fresh.push_back(ms_since(t));
            // Tells the compiler that the memory may be read here. Without it the copy could be
            // dropped, since the buffer is freed without being used.
            asm volatile("" : : "r"(f) : "memory");
            std::free(f);

            t = Clock::now();
            std::memcpy(target.data(), block.data() + 8 + 44, size - 44);
            asm volatile("" : : "r"(target.data()) : "memory");
            warm.push_back(ms_since(t));
        }
        const double p = median(pb), fr = median(fresh), wa = median(warm);
        std::printf("| %zu KB | %.4f ms | %.4f ms | %.4f ms | %.2f | %.2f |\n", size >> 10, p, fr, wa, p / fr, p / wa);
        if (size == size_t(10) << 20) ratio_10mb = p / fr;
    }
    std::printf("\nTarget at most 1.5 memcpys (into fresh memory, as the sample copy is) for 10 MB: %s (%.2f)\n\n",
                verdict(ratio_10mb <= 1.5), ratio_10mb);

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
    std::printf("## 32 voices of one format, 2 s each, at once\n\n"
                "Whole process: CPU time of the process but the benchmark's own thread, from the first start\n"
                "to the last voice's end, over that wall time (the decoding on the voice threads, the\n"
                "callbacks, the sums and their one resampler a source rate on the device's thread; the\n"
                "images' copies are on the benchmark's thread). Device callback: its thread CPU time over\n"
                "1 s while all 32 sound.\n\n");
    std::printf("| format | whole process | device callback | callback per voice |\n|---|---|---|---|\n");
    double worst_process = 0, worst_callback = 0, process_44100 = 0, process_48000 = 0;
    for (const Format& f : formats) {
        // Two seconds of samples: 44100 Hz × 2 channels × 16 / 8 bytes × 2 s is 352800 bytes.
        // Starting the product with size_t keeps it from being computed in a narrower type.
        const Bytes block = block_of(f.channels, f.rate, f.bits, size_t(f.rate) * f.channels * f.bits / 8 * 2);
        // Read before the first start, so the creation of the voice threads and all their decoding
        // fall into the whole-process figure.
        const double cpu0 = process_cpu_ms();
        const auto t0 = Clock::now();
        for (int i = 0; i < 32; ++i) play(&block);
        wait_streams_open(32);
        // The one-second window then runs from about 0.3 s to 1.3 s of sounds that last 2 s, clear
        // of both the starts and the ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all 32 in the mix
        const auto a = waveout::mix_statistics();
        const auto t = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto b = waveout::mix_statistics();
        // The counter accumulates nanoseconds, so the difference is divided by the wall time in
        // nanoseconds: 5,000,000 ns over 1000 ms is 0.5 %.
        const double callback = 100.0 * double(b.mix_nanoseconds - a.mix_nanoseconds) / (ms_since(t) * 1e6);
        wait_streams_closed();
        const double process = 100.0 * (process_cpu_ms() - cpu0) / ms_since(t0);
        // The 48000 Hz format counts as zero here, because the target is for resampled voices and
        // that format already has the device's rate.
        worst_process = std::max(worst_process, f.rate == 48000 ? 0.0 : process);
        if (f.rate == 44100) process_44100 = process;
        if (f.rate == 48000) process_48000 = process;
        worst_callback = std::max(worst_callback, callback);
        std::printf("| %s | %.3f %% | %.3f %% | %.4f %% |\n", f.name, process, callback, callback / 32);
    }
    std::printf("\nTarget 32 resampled voices under 2 %% of a core, whole process: %s (largest %.3f %%)\n",
                verdict(worst_process < 2.0), worst_process);
    std::printf("Target the device callback under 1 %% of a core with 32 voices: %s (largest %.3f %%)\n",
                verdict(worst_callback < 1.0), worst_callback);
    // Zero stands for no usable reference. It avoids a division by zero, and the verdict below
    // demands a ratio above zero, so it reads as not met.
    const double resampled_ratio = process_48000 > 0 ? process_44100 / process_48000 : 0;
    std::printf("Target 32 voices resampled from 44.1 kHz at most 1.3 x the same at the device's 48 kHz, whole "
                "process: %s (%.2f)\n\n",
                verdict(resampled_ratio > 0 && resampled_ratio <= 1.3), resampled_ratio);

    // The reference: the device running with no sound.
    double idle_share = 0;
    {
        // No voice is open at this point. The 2 s are shorter than the 3 s idle period after which
        // the device closes, so this measures a device that is still running.
        const double cpu0 = process_cpu_ms();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        idle_share = 100.0 * (process_cpu_ms() - cpu0) / ms_since(t0);
    }

    // One tune and pops: the game's case. The pops go to the wave output directly, as the game's
    // sound effects do: one stream, one buffer each.
    {
        // 22050 frames × 4 bytes × 4 s, so the tune outlasts the loop of pops, which ends a little
        // after 3 s at the latest.
        const Bytes tune = block_of(2, 22050, 16, 22050 * 4 * 4);
        Bytes pop(2205 * 2);  // 0.1 s, 16-bit mono at 22050
        // A square wave: i / 2 is the sample's index, 25 samples high and 25 low, which at 22050
        // Hz is a tone of 441 Hz.
        for (size_t i = 0; i < pop.size(); i += 2) put16(pop, i, uint16_t(int16_t((i / 2) % 50 < 25 ? 3000 : -3000)));
        // The derived fields have to agree with the others: 1 channel of 16 bits is a block of 2
        // bytes, and 22050 × 2 is 44100 bytes a second.
        const WAVEFORMATEX pf = {WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
        const double cpu0 = process_cpu_ms();
        const auto t0 = Clock::now();
        play(&tune);
        int pops = 0;
        while (ms_since(t0) < 3000) {
            HWAVEOUT h = nullptr;
            WAVEHDR hd{};
            hd.lpData = reinterpret_cast<char*>(pop.data());
            hd.dwBufferLength = uint32_t(pop.size());
            if (waveOutOpen(&h, WAVE_MAPPER, &pf, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR) {
                // The header and the samples are in use from the write until WHDR_DONE is set, so
                // both must stay alive and unchanged until then. Only after that may the header be
                // unprepared and the stream closed.
                waveOutPrepareHeader(h, &hd, sizeof hd);
                waveOutWrite(h, &hd, sizeof hd);
                while (!(hd.dwFlags & WHDR_DONE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                waveOutUnprepareHeader(h, &hd, sizeof hd);
                waveOutClose(h);
                ++pops;
            }
            // Added to the 100 ms that the pop sounds, this gives the interval of about 300 ms. A
            // failed open also passes here, so the loop does not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // Taken before the stop-all, while the tune is still sounding, so the share covers the
        // tune for the whole span.
        const double share = 100.0 * (process_cpu_ms() - cpu0) / ms_since(t0);
        play(nullptr);
        wait_streams_closed();
        std::printf("## one tune (16-bit stereo 22050) and a pop every 300 ms (16-bit mono 22050), 3 s\n\n");
        std::printf("| measure | figure |\n|---|---|\n| whole process | %.3f %% of a core |\n| pops | %d |\n"
                    "| reference: the device running with no sound, 2 s | %.3f %% of a core |\n\n",
                    share, pops, idle_share);
        std::printf("Target one tune plus pops under 0.3 %% of a core: %s (%.3f %%)\n", verdict(share < 0.3), share);
        const double idle_ratio = idle_share > 0 ? share / idle_share : 0;
        std::printf("Target one tune plus pops at most 1.3 x the device running with no sound: %s (%.2f)\n\n",
                    verdict(idle_ratio > 0 && idle_ratio <= 1.3), idle_ratio);
    }

    // 3. Stop-all to silence.
    std::printf("\n## stop-all to silence, 32 voices (median of 11)\n\n");
    std::vector<double> to_silence;
    std::vector<double> buffers;
    // Three seconds of sound, so that the voices are silenced by the stop and not by reaching
    // their own end.
    const Bytes block = block_of(2, 44100, 16, 44100 * 4 * 3);
    for (int k = 0; k < 11; ++k) {
        for (int i = 0; i < 32; ++i) play(&block);
        wait_streams_open(32);
        while (waveout::mix_statistics().streams_in_last_buffer < 32) std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Read before the stop, so that every buffer mixed from here on is counted, including one
        // that is mixed while the stop is under way.
        const uint64_t c0 = waveout::mix_statistics().callbacks;
        const auto t = Clock::now();
        play(nullptr);
        // Silence: a device buffer mixed after the stop in which no voice sounds, or every stream
        // closed (the device is then paused and gives out silence from its next buffer on).
        for (;;) {
            const auto s = waveout::mix_statistics();
            // The callback count must have moved on, because until then the voice count still
            // describes a buffer mixed before the stop. If all streams close before another
            // callback, the count of buffers is 0.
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
                "buffer plus the time above.\n\n");
    std::printf("Target stop-all silences every voice within one device buffer: %s (%.0f buffers mixed)\n\n",
                verdict(median(buffers) <= 1), median(buffers));

    // 5. Threads after 200 sounds.
    {
        const Bytes shortest = block_of(1, 22050, 16, 4410);  // 0.1 s
        play(&shortest);
        // Seeing a stream open first keeps the next wait from returning at once, before the sound
        // has begun.
        wait_streams_open(1);
        wait_streams_closed();
        // Gives the ended sound's thread time to exit, so that it is not counted among the idle
        // threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t idle_threads = thread_count(), idle_stacks = thread_stacks();
        for (int i = 0; i < 200; ++i) play(&shortest);
        wait_streams_open(1);
        wait_streams_closed();
        const auto ended = Clock::now();
        const size_t threads_at_end = thread_count(), stacks_at_end = thread_stacks();
        while (thread_count() > idle_threads && ms_since(ended) < 1000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double back_ms = ms_since(ended);
        // Fills up the rest of the second, so the later figures are taken about 1 s after the end
        // however soon the threads went: after 40 ms it sleeps another 960. The clamp covers a
        // wait that ran into its limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, int(1000 - back_ms))));
        const size_t threads_later = thread_count(), stacks_later = thread_stacks();
        std::printf("## threads after 200 sounds of 0.1 s have ended, with no further call\n\n");
        std::printf("| measure | idle (one sound played and ended) | as the last sound ends | 1 s later |\n"
                    "|---|---|---|---|\n| threads | %zu | %zu | %zu |\n| thread stacks mapped | %zu | %zu | %zu |\n\n",
                    idle_threads, threads_at_end, threads_later, idle_stacks, stacks_at_end, stacks_later);
        std::printf("The C library keeps up to 40 MB of freed stacks (four) for threads to come.\n\n");
        std::printf("Target back to the idle thread count within 1 s of the last sound's end: %s (%.1f ms)\n",
                    verdict(threads_later <= idle_threads), back_ms);
    }

    // 6. The device left unused, and the first pop after it.
    {
        // The clock starts about 1 s after the last sound's end, so with an idle period of 3 s the
        // device should close after roughly 2000 ms. The limit of 20 s ends the wait if it stays
        // open.
        const auto t0 = Clock::now();
        while (waveout::mix_statistics().device_open && ms_since(t0) < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double closed_after = ms_since(t0);
        const bool closed = !waveout::mix_statistics().device_open;
        const double cpu0 = process_cpu_ms();
        const auto t1 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The process and thread CPU times are read one after the other and at different
        // resolutions, so a difference near zero can come out slightly negative; it is then shown
        // as zero.
        const double closed_share = std::max(0.0, 100.0 * (process_cpu_ms() - cpu0) / ms_since(t1));
        Bytes pop(2205 * 2);  // 0.1 s, 16-bit mono at 22050
        for (size_t i = 0; i < pop.size(); i += 2) put16(pop, i, uint16_t(int16_t((i / 2) % 50 < 25 ? 3000 : -3000)));
        const WAVEFORMATEX pf = {WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
        // All three figures of the first pop are counted from this moment, so each includes the
        // ones before it.
        const auto need = Clock::now();
        HWAVEOUT h = nullptr;
        WAVEHDR hd{};
        hd.lpData = reinterpret_cast<char*>(pop.data());
        hd.dwBufferLength = uint32_t(pop.size());
        // Minus one means not reached. If the open fails, the values stay negative and the last
        // verdict, which asks for at least zero, is not met.
        double open_ms = -1, first_mixed_ms = -1, done_ms = -1;
        if (waveOutGetNumDevs() == 1 && waveOutOpen(&h, WAVE_MAPPER, &pf, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR) {
            open_ms = ms_since(need);
            waveOutPrepareHeader(h, &hd, sizeof hd);
            waveOutWrite(h, &hd, sizeof hd);
            // Waits for a mixed buffer that contains the pop. The 5 s limit keeps a stalled device
            // from hanging the benchmark; the time recorded is then about 5000 ms.
            while (waveout::mix_statistics().streams_in_last_buffer == 0 && ms_since(need) < 5000)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            first_mixed_ms = ms_since(need);
            while (!(hd.dwFlags & WHDR_DONE) && ms_since(need) < 5000)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            done_ms = ms_since(need);
            waveOutUnprepareHeader(h, &hd, sizeof hd);
            waveOutClose(h);
        }
        std::printf("\n## the device left unused, and the first pop after it\n\n");
        std::printf("| measure | figure | reference |\n|---|---|---|\n");
        std::printf("| 1 s after the last sound's end, to the device closed | %.0f ms | the idle period, 3 s, after the last sound's end |\n", closed_after);
        std::printf("| whole process with the device closed, 2 s | %.3f %% of a core | running with no sound: %.3f %% |\n",
                    closed_share, idle_share);
        std::printf("| first pop: need to stream open (device opened again) | %.3f ms | one device buffer = %.2f ms |\n",
                    open_ms, buffer_ms);
        std::printf("| first pop: need to its first device buffer mixed | %.3f ms | |\n", first_mixed_ms);
        std::printf("| first pop (0.1 s): need to handed back (its last sample mixed) | %.3f ms | its length, 100 ms, less up to one device buffer |\n", done_ms);
        // A low share alone is not enough: the device must really have closed, otherwise the
        // figure would describe one that is still running.
        std::printf("\nTarget an unused device costs nothing: %s (%.3f %%, closed: %s)\n", verdict(closed && closed_share < 0.01),
                    closed_share, closed ? "yes" : "no");
        std::printf("Target the first pop after it opens the device within one device buffer: %s (%.3f ms)\n",
                    verdict(open_ms >= 0 && open_ms < buffer_ms), open_ms);
    }
    dlclose(lib);
    return 0;
}
