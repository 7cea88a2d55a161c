// Resampled streams on the real SDL path (SDL's disk driver at real-time pace): a pure tone of
// whole periods written by a late writer, or while the wave output's own thread is kept busy by a
// slow done callback, or at a very high source rate in a mixer voice's small buffers, sounds as
// one unbroken tone: no sample-to-sample step above the tone's slope, no gap inside it, and its
// whole length heard. A late thread may delay a sound, never cut, click or split it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "disk_output.h"
#include "sound_test_util.h"
#include "voices.h"
#include "waveout.h"

using namespace sound_test;
using namespace std::chrono_literals;

// A delay injected into the writes of this program's code (the mixer's voices are built into it):
// the writer returns from its n-th write (counted from the arming on) `g_late_by` late.
namespace {
std::atomic<int> g_late_after{0};
std::chrono::milliseconds g_late_by{0};
}  // namespace
extern "C" MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* header, uint32_t size) {
    static const auto real = reinterpret_cast<decltype(&waveOutWrite)>(dlsym(RTLD_NEXT, "waveOutWrite"));
    const MMRESULT r = real(hwo, header, size);
    if (g_late_after.load() > 0 && g_late_after.fetch_sub(1) == 1) std::this_thread::sleep_for(g_late_by);
    return r;
}

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new DiskDriver("resample"));

constexpr double kAmplitude = 0.5;
constexpr uint32_t kDeviceRate = 48000;

// One stream fed by a writer thread of its own from a ring of buffers that the done callback
// frees, as a mixer voice is fed.
class RingWriter {
public:
    RingWriter(const WAVEFORMATEX& f, size_t buffer_bytes, size_t buffers) : format_(f), ring_(buffers) {
        for (auto& b : ring_) b.bytes.resize(buffer_bytes);
        EXPECT_EQ(waveOutOpen(&h_, WAVE_MAPPER, &format_, reinterpret_cast<uintptr_t>(&RingWriter::proc),
                              reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    ~RingWriter() {
        EXPECT_TRUE(eventually([&] { return free_ == ring_.size(); }, 30s));
        waveOutReset(h_);
        EXPECT_EQ(waveOutClose(h_), MMSYSERR_NOERROR);
    }

    // Writes `data` in the ring's buffers; after the first buffer the writer waits `held_back`.
    void play(const Bytes& data, std::chrono::milliseconds held_back) {
        size_t at = 0;
        bool first = true;
        while (at < data.size()) {
            Buffer* b = nullptr;
            {
                std::unique_lock lock(m_);
                ASSERT_TRUE(freed_.wait_for(lock, 30s, [&] { return free_ > 0; }));
                --free_;
                b = &ring_[next_];
                next_ = (next_ + 1) % ring_.size();
            }
            const size_t n = std::min(b->bytes.size(), data.size() - at);
            std::memcpy(b->bytes.data(), data.data() + at, n);
            at += n;
            b->header = {};
            b->header.lpData = reinterpret_cast<char*>(b->bytes.data());
            b->header.dwBufferLength = uint32_t(n);
            ASSERT_EQ(waveOutPrepareHeader(h_, &b->header, sizeof b->header), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(h_, &b->header, sizeof b->header), MMSYSERR_NOERROR);
            if (first && held_back > 0ms) std::this_thread::sleep_for(held_back);
            first = false;
        }
    }
    bool idle() {
        std::lock_guard lock(m_);
        return free_ == ring_.size();
    }

private:
    struct Buffer {
        Bytes bytes;
        WAVEHDR header{};
    };
    static void proc(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        if (msg != WOM_DONE) return;
        auto* self = reinterpret_cast<RingWriter*>(instance);
        std::lock_guard lock(self->m_);
        ++self->free_;
        self->freed_.notify_all();
    }

    WAVEFORMATEX format_;
    HWAVEOUT h_ = nullptr;
    std::vector<Buffer> ring_;
    std::mutex m_;
    std::condition_variable freed_;
    size_t free_ = ring_.size();
    size_t next_ = 0;
};

// A silent stream at the device's rate whose done callback takes `slow` each time before its
// buffer is written again: the wave output's own thread is busy most of the time, as with a host
// whose callbacks are slow.
class SlowCallbacks {
public:
    explicit SlowCallbacks(std::chrono::milliseconds slow) : slow_(slow), silence_(kDeviceRate / 100 * 2) {
        const WAVEFORMATEX f = {WAVE_FORMAT_PCM, 1, kDeviceRate, kDeviceRate * 2, 2, 16, 0};
        EXPECT_EQ(waveOutOpen(&h_, WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(&SlowCallbacks::proc),
                              reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        header_.lpData = reinterpret_cast<char*>(silence_.data());
        header_.dwBufferLength = uint32_t(silence_.size());
        waveOutPrepareHeader(h_, &header_, sizeof header_);
        writer_ = std::thread([this] {
            std::unique_lock lock(m_);
            while (!quit_) {
                lock.unlock();
                waveOutWrite(h_, &header_, sizeof header_);
                lock.lock();
                done_.wait(lock, [&] { return quit_ || returned_; });
                returned_ = false;
            }
        });
    }
    ~SlowCallbacks() {
        {
            std::lock_guard lock(m_);
            quit_ = true;
        }
        done_.notify_all();
        writer_.join();
        waveOutReset(h_);
        EXPECT_EQ(waveOutClose(h_), MMSYSERR_NOERROR);
    }

private:
    static void proc(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        if (msg != WOM_DONE) return;
        auto* self = reinterpret_cast<SlowCallbacks*>(instance);
        std::this_thread::sleep_for(self->slow_);
        std::lock_guard lock(self->m_);
        self->returned_ = true;
        self->done_.notify_all();
    }

    std::chrono::milliseconds slow_;
    Bytes silence_;
    HWAVEOUT h_ = nullptr;
    WAVEHDR header_{};
    std::mutex m_;
    std::condition_variable done_;
    bool returned_ = false, quit_ = false;
    std::thread writer_;
};

// 16-bit frames of a tone of `frequency` (whole periods at `rate`) from a zero crossing.
Bytes tone(uint32_t rate, unsigned channels, double frequency, double seconds, double amplitude = kAmplitude) {
    const size_t period = size_t(std::lround(rate / frequency));
    const size_t frames = size_t(seconds * rate) / period * period;
    Bytes b(frames * 2 * channels);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = uint16_t(int16_t(std::lround(32767 * amplitude * std::sin(2 * M_PI * double(i) / double(period)))));
        for (unsigned c = 0; c < channels; ++c) put16(b, (i * channels + c) * 2, v);
    }
    return b;
}

// What a sound came out as: its sounded length, its largest step from one sample to the next,
// and its longest run of silent samples, between its first and last sounded frame.
struct Heard {
    double ms = 0;
    float step = 0;
    size_t silent_run = 0;
    double silent_at_ms = 0;  // where the longest run ends, from the first sounded frame
};

Heard heard(const std::vector<float>& out) {
    Heard h;
    size_t first = SIZE_MAX, last = 0;
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        if (std::fabs(out[i]) > 0.02f) first = std::min(first, i / 2), last = i / 2;
    if (first == SIZE_MAX) return h;
    h.ms = 1000.0 * double(last - first + 1) / kDeviceRate;
    size_t run = 0;
    for (size_t i = first; i <= last; ++i) {
        for (unsigned c = 0; c < 2; ++c) {
            if (i > first) h.step = std::max(h.step, std::fabs(out[2 * i + c] - out[2 * (i - 1) + c]));
        }
        run = std::fabs(out[2 * i]) < 0.002f ? run + 1 : 0;
        if (run > h.silent_run) h.silent_run = run, h.silent_at_ms = 1000.0 * double(i - first) / kDeviceRate;
    }
    return h;
}

struct Case {
    const char* name;
    uint32_t rate;
    unsigned channels;
    double frequency;  // whole periods at the rate
    double seconds;
    size_t buffer_bytes, buffers;
    std::chrono::milliseconds writer_held_back;  // after the first buffer
    std::chrono::milliseconds slow_callbacks;    // of another stream, 0: none
    int sounds;
};

void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

class SdlResample : public ::testing::TestWithParam<Case> {};

TEST_P(SdlResample, AToneSoundsUnbroken) {
    const Case& k = GetParam();
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    ASSERT_EQ(waveout::mix_statistics().device_rate, kDeviceRate);
    const WAVEFORMATEX f = {WAVE_FORMAT_PCM, uint16_t(k.channels), k.rate, k.rate * 2 * k.channels,
                            uint16_t(2 * k.channels), 16, 0};
    const Bytes sound = tone(k.rate, k.channels, k.frequency, k.seconds);
    const double sound_ms = 1000.0 * double(sound.size() / (2 * k.channels)) / k.rate;
    // The tone's steepest step at the device's rate, with room for the resampler's ripple.
    const float step_limit = float(1.12 * kAmplitude * 2 * M_PI * k.frequency / kDeviceRate);
    std::unique_ptr<SlowCallbacks> slow;
    if (k.slow_callbacks > 0ms) slow = std::make_unique<SlowCallbacks>(k.slow_callbacks);
    RingWriter writer(f, k.buffer_bytes, k.buffers);
    // A device just opened asks for its first buffers at once: the writer starts on its pace.
    const uint64_t asked = waveout::mix_statistics().callbacks;
    ASSERT_TRUE(eventually([&] { return waveout::mix_statistics().callbacks >= asked + 3; }));
    int broken = 0;
    for (int i = 0; i < k.sounds; ++i) {
        const size_t from = disk_output_floats();
        writer.play(sound, k.writer_held_back);
        ASSERT_TRUE(eventually([&] { return writer.idle(); }, 30s));
        const size_t until = disk_output_floats() + 2 * kDeviceRate / 10;  // and 0.1 s after
        ASSERT_TRUE(eventually([&] { return disk_output_floats() >= until; }));
        const Heard h = heard(disk_output_from(from));
        const bool whole = h.ms > sound_ms - 2.0 && h.ms < sound_ms + 2.0;
        const bool ok = whole && h.step <= step_limit && h.silent_run <= 2;
        if (!ok) ++broken;
        EXPECT_TRUE(ok) << "sound " << i << ": " << h.ms << " ms of " << sound_ms << ", step " << h.step
                        << " (limit " << step_limit << "), " << h.silent_run << " silent samples in a row";
    }
    EXPECT_EQ(broken, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SdlResample,
    ::testing::Values(
        // A writer that writes its second buffer 25 ms (more than a device buffer) after its
        // first, which holds over 2048 device frames (43 ms): the stream is never short of frames.
        Case{"WriterLate44k", 44100, 1, 441, 0.3, 4096, 20, 25ms, 0ms, 5},
        Case{"WriterLate96k", 96000, 1, 480, 0.3, 8192, 20, 25ms, 0ms, 5},
        // The wave output's own thread held up by another stream's slow done callbacks.
        Case{"ThreadLate30ms", 44100, 1, 441, 0.3, 8192, 20, 0ms, 30ms, 5},
        Case{"ThreadLate60ms", 44100, 1, 441, 0.3, 8192, 20, 0ms, 60ms, 5},
        // A mixer voice's ring (20 buffers of 8192 bytes) at very high rates, stereo 16-bit.
        Case{"Stereo768k", 768000, 2, 500, 1.0, 8192, 20, 0ms, 0ms, 2},
        Case{"Stereo640k", 640000, 2, 500, 1.0, 8192, 20, 0ms, 0ms, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Two streams of one source rate are summed before their one resampler: a pause, restart or reset
// of one acts on its own frames before the sum, and the other sounds on unbroken.
TEST(SdlResampleGroup, APauseOrResetOfOneStreamLeavesTheOtherOfItsRateUnbroken) {
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    const WAVEFORMATEX f = {WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
    HWAVEOUT steady = nullptr, other = nullptr;
    std::atomic<int> steady_done{0}, other_done{0};
    const auto count_done = [](HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        if (msg == WOM_DONE) ++*reinterpret_cast<std::atomic<int>*>(instance);
    };
    const auto proc = reinterpret_cast<uintptr_t>(static_cast<WaveOutProc>(count_done));
    ASSERT_EQ(waveOutOpen(&steady, WAVE_MAPPER, &f, proc, reinterpret_cast<uintptr_t>(&steady_done), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutOpen(&other, WAVE_MAPPER, &f, proc, reinterpret_cast<uintptr_t>(&other_done), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // The other tone is the softer: where the crest of one of two tones of one level meets the
    // trough of the other, their sum has a double zero, a run of samples near silence (up to 5,
    // as the two happen to start apart) that is no gap. With the other's level below
    // 0.5 * 441 / 630 every zero of the sum is a plain crossing.
    Bytes steady_tone = tone(44100, 1, 441, 1.0), other_tone = tone(44100, 1, 630, 1.0, 0.3);
    WAVEHDR a{}, b{};
    a.lpData = reinterpret_cast<char*>(steady_tone.data());
    a.dwBufferLength = uint32_t(steady_tone.size());
    b.lpData = reinterpret_cast<char*>(other_tone.data());
    b.dwBufferLength = uint32_t(other_tone.size());
    ASSERT_EQ(waveOutPrepareHeader(steady, &a, sizeof a), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPrepareHeader(other, &b, sizeof b), MMSYSERR_NOERROR);
    const uint64_t asked = waveout::mix_statistics().callbacks;
    ASSERT_TRUE(eventually([&] { return waveout::mix_statistics().callbacks >= asked + 3; }));

    const size_t from = disk_output_floats();
    ASSERT_EQ(waveOutWrite(steady, &a, sizeof a), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(other, &b, sizeof b), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(200ms);  // both sound
    EXPECT_EQ(waveOutPause(other), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(150ms);  // the steady one alone
    EXPECT_EQ(waveOutRestart(other), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(150ms);  // both again
    EXPECT_EQ(waveOutReset(other), MMSYSERR_NOERROR);
    EXPECT_EQ(other_done.load(), 1);  // a reset returns once its callbacks have run
    ASSERT_TRUE(eventually([&] { return steady_done.load() == 1; }, 5s));
    const size_t until = disk_output_floats() + 2 * kDeviceRate / 10;
    ASSERT_TRUE(eventually([&] { return disk_output_floats() >= until; }));
    const std::vector<float> out = disk_output_from(from);

    // The steady tone sounds whole, with no gap.
    const Heard h = heard(out);
    EXPECT_NEAR(h.ms, 1000.0, 2.0);
    EXPECT_LE(h.silent_run, 2u) << "at " << h.silent_at_ms << " ms";
    // The other one is in the sum for its 200 + 150 ms, in 10 ms windows whose peak only the two
    // together reach; none after its reset.
    size_t first = 0;
    while (first + 1 < out.size() / 2 && std::fabs(out[2 * first]) <= 0.02f) ++first;
    const size_t window = kDeviceRate / 100, sound_frames = kDeviceRate;
    int together = 0;
    int last_together = -1;
    for (size_t w = 0; (w + 1) * window <= sound_frames && first + (w + 1) * window <= out.size() / 2; ++w) {
        float peak = 0;
        for (size_t i = first + w * window; i < first + (w + 1) * window; ++i) peak = std::max(peak, std::fabs(out[2 * i]));
        if (peak > 0.6f) ++together, last_together = int(w);
    }
    EXPECT_NEAR(together, 35, 6) << "10 ms windows with both streams in the sum";
    EXPECT_LT(last_together, 60) << "the reset one sounded on";
    // After the reset the steady one sounds alone: no step beyond its own slope.
    const size_t tail_from = first + sound_frames * 7 / 10, tail_until = first + sound_frames - window;
    float step = 0, peak = 0;
    for (size_t i = tail_from + 1; i < tail_until; ++i) {
        step = std::max(step, std::fabs(out[2 * i] - out[2 * (i - 1)]));
        peak = std::max(peak, std::fabs(out[2 * i]));
    }
    EXPECT_LE(step, float(1.12 * kAmplitude * 2 * M_PI * 441 / kDeviceRate));
    EXPECT_LT(peak, 0.52f);
    EXPECT_EQ(waveOutUnprepareHeader(steady, &a, sizeof a), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(other, &b, sizeof b), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(steady), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(other), MMSYSERR_NOERROR);
}

}  // namespace

namespace {

// A reset stream that was the only one of its rate sounding is silent from the next device
// buffer on: what it had already given its rate's resampler (tens of milliseconds at low rates)
// is dropped with it, not sounded out.
TEST(SdlResampleGroup, AResetSoundAloneOfItsRateIsSilentFromTheNextDeviceBuffer) {
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    const uint32_t buffer = waveout::mix_statistics().device_buffer_frames;
    const WAVEFORMATEX f = {WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0};
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Bytes sound = tone(11025, 1, 441, 1.0);
    WAVEHDR hd{};
    hd.lpData = reinterpret_cast<char*>(sound.data());
    hd.dwBufferLength = uint32_t(sound.size());
    ASSERT_EQ(waveOutPrepareHeader(h, &hd, sizeof hd), MMSYSERR_NOERROR);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(waveOutWrite(h, &hd, sizeof hd), MMSYSERR_NOERROR);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
        // Everything mixed before the reset is in the file, or in the buffer being written.
        const size_t at_reset = disk_output_floats() / 2;
        const uint64_t mixed = waveout::mix_statistics().callbacks;
        ASSERT_TRUE(eventually([&] { return waveout::mix_statistics().callbacks >= mixed + 4; }));
        const std::vector<float> out = disk_output_from(2 * at_reset);
        size_t last = 0;
        for (size_t i = 0; i + 1 < out.size(); i += 2)
            if (std::fabs(out[i]) > 0.01f) last = i / 2 + 1;
        EXPECT_LE(last, buffer + 256) << "round " << round << ": sounded " << last << " frames past the reset";
    }
    EXPECT_EQ(waveOutUnprepareHeader(h, &hd, sizeof hd), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

}  // namespace

namespace {

std::atomic<int> g_done{0};
void count_done(HWAVEOUT, uint32_t msg, uintptr_t, uintptr_t, uintptr_t) {
    if (msg == WOM_DONE) ++g_done;
}

// Plays `bytes` in `f` as one buffer on a stream of its own, and closes the stream once the
// buffer has sounded.
void play_whole(const WAVEFORMATEX& f, Bytes& bytes) {
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(&count_done), 0, CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    WAVEHDR hd{};
    hd.lpData = reinterpret_cast<char*>(bytes.data());
    hd.dwBufferLength = uint32_t(bytes.size());
    const int done = g_done;
    ASSERT_EQ(waveOutPrepareHeader(h, &hd, sizeof hd), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hd, sizeof hd), MMSYSERR_NOERROR);
    ASSERT_TRUE(eventually([&] { return g_done > done; }, 5s));
    EXPECT_EQ(waveOutUnprepareHeader(h, &hd, sizeof hd), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// What a resampler still holds of a sound when its stream closes (its last frames and their
// ringing) sounds in step with the device, with no stream open: none of it is held over into
// the next sound, which comes out sample for sample at the device's rate.
TEST(SdlResampleGroup, WhatRingsOutAfterTheLastCloseNeverLandsInTheNextSound) {
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    for (const uint32_t rate : {96000u, 11025u}) {
        const WAVEFORMATEX resampled = {WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
        Bytes sound = tone(rate, 1, rate / 100.0, 0.1);
        ASSERT_NO_FATAL_FAILURE(play_whole(resampled, sound));
        const size_t gap = disk_output_floats() + 2 * kDeviceRate / 10;  // 0.1 s with nothing open
        ASSERT_TRUE(eventually([&] { return disk_output_floats() >= gap; }));
        const size_t from = disk_output_floats();

        const WAVEFORMATEX exact = {WAVE_FORMAT_PCM, 2, kDeviceRate, kDeviceRate * 4, 4, 16, 0};
        const size_t frames = 4096;
        Bytes ramp(frames * 4);
        for (size_t i = 0; i < frames; ++i) {
            put16(ramp, 4 * i, uint16_t(int16_t(1000 + i)));
            put16(ramp, 4 * i + 2, uint16_t(int16_t(-1000 - int(i))));
        }
        ASSERT_NO_FATAL_FAILURE(play_whole(exact, ramp));
        const std::vector<float> out = disk_output_from(from);
        size_t start = 0;
        while (start < out.size() && out[start] == 0.0f) ++start;
        start -= start % 2;
        ASSERT_GE(out.size(), start + 2 * frames) << rate;
        size_t wrong = 0;
        for (size_t i = 0; i < frames; ++i) {
            const float l = float(1000 + i) / 32768.0f;
            if (out[start + 2 * i] != l || out[start + 2 * i + 1] != -l) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "frames of the " << rate << " Hz sound in the next one";
    }
}

}  // namespace

namespace {

// The amplitude of the tone of `frequency` in a 10 ms Hann window of the left channel from
// frame `at` on (a Goertzel filter): other tones 600 Hz or more away hardly leak in.
constexpr size_t kToneWindow = kDeviceRate / 100;
double tone_level(const std::vector<float>& out, size_t at, double frequency) {
    const size_t n = kToneWindow;
    if (2 * (at + n) > out.size()) return 0;
    const double w = 2 * M_PI * frequency / kDeviceRate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0, weights = 0;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
        const double s = hann * out[2 * (at + i)] + k * s1 - s2;
        s2 = s1;
        s1 = s;
        weights += hann;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / weights;
}

// A stream with one buffer of a tone, written at once.
struct ToneStream {
    ToneStream(uint32_t rate, double frequency, double seconds, double level) : sound(tone(rate, 1, frequency, seconds)) {
        const WAVEFORMATEX f = {WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
        const double scale = level / kAmplitude;
        for (size_t i = 0; i + 1 < sound.size(); i += 2) {
            const auto v = int16_t(uint16_t(sound[i] | sound[i + 1] << 8));
            put16(sound, i, uint16_t(int16_t(std::lround(v * scale))));
        }
        EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        header.lpData = reinterpret_cast<char*>(sound.data());
        header.dwBufferLength = uint32_t(sound.size());
        EXPECT_EQ(waveOutPrepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
    }
    void write() { EXPECT_EQ(waveOutWrite(h, &header, sizeof header), MMSYSERR_NOERROR); }
    // As a mixer voice stops: paused, reset, closed.
    void stop() {
        if (!h) return;
        EXPECT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutUnprepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        h = nullptr;
    }
    ~ToneStream() { stop(); }
    Bytes sound;
    HWAVEOUT h = nullptr;
    WAVEHDR header{};
};

// The frequency of a tone() of about `frequency` at `rate` (whole periods).
double tone_frequency(uint32_t rate, double frequency) { return double(rate) / double(std::lround(rate / frequency)); }

class SdlResampleStop : public ::testing::TestWithParam<uint32_t> {};

// A sound stopped as a mixer voice stops it (pause, reset, close) gives nothing more to the sum
// from the next device buffer on, with a new sound of its rate opened at once before or after
// the stop, and with or without another stream of its rate sounding on; the new sound and the
// other one sound.
TEST_P(SdlResampleStop, AStoppedSoundGivesNothingFromTheNextDeviceBuffer) {
    const uint32_t rate = GetParam();
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    const uint32_t buffer = waveout::mix_statistics().device_buffer_frames;
    const double old_f = tone_frequency(rate, 1000), other_f = tone_frequency(rate, 400), new_f = tone_frequency(rate, 2500);
    struct Variant {
        const char* name;
        bool other, new_first;
    };
    for (const Variant v : {Variant{"alone, new one after", false, false}, Variant{"alone, new one before", false, true},
                            Variant{"beside another, new one after", true, false},
                            Variant{"beside another, new one before", true, true}}) {
        SCOPED_TRACE(v.name);
        std::unique_ptr<ToneStream> other;
        if (v.other) {
            other = std::make_unique<ToneStream>(rate, other_f, 1.5, 0.2);
            other->write();
        }
        auto old = std::make_unique<ToneStream>(rate, old_f, 1.5, 0.25);
        old->write();
        std::this_thread::sleep_for(300ms);
        std::unique_ptr<ToneStream> next;
        if (v.new_first) next = std::make_unique<ToneStream>(rate, new_f, 0.5, 0.2);
        old->stop();
        // Everything mixed before the stop is in the file, or in the buffer being written.
        const size_t at_stop = disk_output_floats() / 2;
        if (!next) next = std::make_unique<ToneStream>(rate, new_f, 0.5, 0.2);
        next->write();
        const uint64_t mixed = waveout::mix_statistics().callbacks;
        ASSERT_TRUE(eventually([&] { return waveout::mix_statistics().callbacks >= mixed + 16; }));
        const std::vector<float> out = disk_output_from(2 * at_stop);
        // The centre of the old tone's last window above a trace, in frames past the stop (a
        // window sees a quarter of its length beyond its centre).
        size_t last_old = 0;
        for (size_t at = 0; at + kToneWindow <= 12 * buffer; at += 60)
            if (tone_level(out, at, old_f) > 0.01) last_old = at + kToneWindow / 2;
        EXPECT_LE(last_old, buffer + 256 + kToneWindow / 4) << rate << " Hz: the old sound heard up to "
                                          << 1000.0 * double(last_old) / kDeviceRate << " ms past the stop";
        std::printf("[ figures  ] %u Hz, %s: the old sound up to %.1f ms past the stop\n", rate, v.name,
                    1000.0 * double(last_old) / kDeviceRate);
        const size_t later = 8 * buffer;
        EXPECT_GT(tone_level(out, later, new_f), 0.15) << "the new sound";
        if (other) {
            EXPECT_GT(tone_level(out, later, other_f), 0.15) << "the other sound";
        }
        next.reset();
        other.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SdlResampleStop, ::testing::Values(8000u, 11025u, 22050u, 44100u, 96000u),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace

namespace {

struct LateCase {
    const char* name;
    uint32_t rate;
    unsigned channels;
    int late_after;  // writes
    std::chrono::milliseconds late_by;
};

void PrintTo(const LateCase& k, std::ostream* os) { *os << k.name; }

class SdlVoiceLate : public ::testing::TestWithParam<LateCase> {};

// A mixer voice (its thread, its ring of 20 buffers of 8192 bytes) whose writer comes back from
// its first or second write 30 or 60 ms late: the tone sounds unbroken and whole wherever the
// ring's 20 buffers hold more than the lateness, also where the buffers written before it hold
// less (a stream that begins with little is started that much later). At 768 kHz stereo the
// ring holds 53 ms: a writer 60 ms late there leaves a hole.
TEST_P(SdlVoiceLate, AToneSoundsUnbroken) {
    const LateCase& k = GetParam();
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    const Bytes sound = tone(k.rate, k.channels, 500, 0.25);
    const double sound_ms = 1000.0 * double(sound.size() / (2 * k.channels)) / k.rate;
    // The tone's steepest step, with room for the resampler's ripple at its ends (a hole would
    // bring a step of up to the tone's amplitude).
    const float step_limit = float(1.25 * kAmplitude * 2 * M_PI * (double(k.rate) / std::lround(k.rate / 500.0)) / kDeviceRate);
    const uint16_t block = uint16_t(2 * k.channels);
    const mixer::PcmFormat format = {WAVE_FORMAT_PCM, uint16_t(k.channels), k.rate, k.rate * block, block, 16, 0};
    mixer::CreateRegistry();
    for (int i = 0; i < 3; ++i) {
        const size_t from = disk_output_floats();
        auto* copy = static_cast<unsigned char*>(std::malloc(sound.size()));
        std::memcpy(copy, sound.data(), sound.size());
        g_late_by = k.late_by;
        g_late_after = k.late_after;
        ASSERT_TRUE(mixer::StartVoice(format, uint32_t(sound.size()), copy));
        ASSERT_TRUE(eventually([] { return mixer::RegisteredVoices() == 0; }, 10s));
        const size_t until = disk_output_floats() + 2 * kDeviceRate / 10;  // and 0.1 s after
        ASSERT_TRUE(eventually([&] { return disk_output_floats() >= until; }));
        const Heard h = heard(disk_output_from(from));
        std::printf("[ figures  ] %s, sound %d: %.1f ms of %.1f, longest silence %.1f ms\n", k.name, i, h.ms, sound_ms,
                    1000.0 * double(h.silent_run) / kDeviceRate);
        EXPECT_TRUE(h.ms > sound_ms - 2.0 && h.ms < sound_ms + 2.0 && h.step <= step_limit && h.silent_run <= 2)
            << "sound " << i << ": " << h.ms << " ms of " << sound_ms << ", step " << h.step << " (limit " << step_limit
            << "), " << h.silent_run << " silent samples in a row";
    }
    g_late_after = 0;
    mixer::DestroyRegistry();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SdlVoiceLate,
    ::testing::Values(
        // What a buffer holds: 371, 186, 93, 46, 43, 21, 3.2 and 2.7 ms.
        LateCase{"Mono11k_60msAfterFirst", 11025, 1, 1, 60ms}, LateCase{"Stereo22k_60msAfterFirst", 22050, 2, 1, 60ms},
        LateCase{"Mono44k_60msAfterFirst", 44100, 1, 1, 60ms}, LateCase{"Stereo44k_30msAfterFirst", 44100, 2, 1, 30ms},
        LateCase{"Stereo44k_60msAfterSecond", 44100, 2, 2, 60ms}, LateCase{"Mono96k_30msAfterFirst", 96000, 1, 1, 30ms},
        LateCase{"Mono96k_60msAfterSecond", 96000, 1, 2, 60ms}, LateCase{"Stereo96k_30msAfterSecond", 96000, 2, 2, 30ms},
        // The buffers written before the lateness hold less than it.
        LateCase{"Stereo44k_60msAfterFirst", 44100, 2, 1, 60ms}, LateCase{"Stereo96k_30msAfterFirst", 96000, 2, 1, 30ms},
        LateCase{"Stereo96k_60msAfterSecond", 96000, 2, 2, 60ms}, LateCase{"Stereo640k_60msAfterFirst", 640000, 2, 1, 60ms},
        LateCase{"Stereo768k_30msAfterSecond", 768000, 2, 2, 30ms}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
