// Resampled streams on the real SDL path (SDL's disk driver at real-time pace): a pure tone of
// whole periods written by a late writer, or while the wave output's own thread is kept busy by a
// slow done callback, or at a very high source rate in a mixer voice's small buffers, sounds as
// one unbroken tone: no sample-to-sample step above the tone's slope, no gap inside it, and its
// whole length heard. A late thread may delay a sound, never cut, click or split it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "disk_output.h"
#include "sound_test_util.h"
#include "waveout.h"

using namespace sound_test;
using namespace std::chrono_literals;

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
Bytes tone(uint32_t rate, unsigned channels, double frequency, double seconds) {
    const size_t period = size_t(std::lround(rate / frequency));
    const size_t frames = size_t(seconds * rate) / period * period;
    Bytes b(frames * 2 * channels);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = uint16_t(int16_t(std::lround(32767 * kAmplitude * std::sin(2 * M_PI * double(i) / double(period)))));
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
        h.silent_run = std::max(h.silent_run, run);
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

}  // namespace
