// The voices and their registry, driven directly on the virtual output device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "sound_test_util.h"
#include "voices.h"
#include "waveout_virtual.h"

using namespace sound_test;
namespace vd = waveout::virtual_device;

#if !defined(KEYRAIN_SANITIZED)
// Allocation failure on demand: the n-th operator new from the arming on throws std::bad_alloc.
// (The sanitizers bring operator new of their own; there the test is skipped.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<int> g_fail_in{-1};
}
void* operator new(size_t size) {
    if (g_fail_in.load() >= 0 && g_fail_in.fetch_sub(1) == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

mixer::PcmFormat pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t block = uint16_t(channels * bits / 8);
    return {1, channels, rate, rate * block, block, bits, 0};
}

bool start(const Bytes& sound, const mixer::PcmFormat& format) {
    unsigned char* copy = nullptr;
    if (!sound.empty()) {
        copy = static_cast<unsigned char*>(std::malloc(sound.size()));
        std::memcpy(copy, sound.data(), sound.size());
    }
    return mixer::StartVoice(format, uint32_t(sound.size()), copy);
}

vd::StreamLog log_of(size_t index) { return vd::streams().at(index); }

// The index of the stream opened at `rate` (voices open theirs in no fixed order).
size_t stream_at_rate(uint32_t rate) {
    auto all = vd::streams();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].format.nSamplesPerSec == rate) return i;
    return SIZE_MAX;
}

size_t buffers_of(size_t bytes) { return (bytes + 8191) / 8192; }

// Sounds every buffer of a stream as the voice hands them over, until the voice closes it.
void play_through(size_t index, size_t total_buffers) {
    size_t played = 0;
    while (played < total_buffers) {
        const uint32_t expect = uint32_t(std::min<size_t>(20, total_buffers - played));
        ASSERT_TRUE(eventually([&] { return log_of(index).queued == expect; })) << "played " << played;
        played += vd::play(index, expect);
    }
    ASSERT_TRUE(eventually([&] { return !log_of(index).open; }));
}

class Voices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vd::select(1, vd::Pace::on_command));
        mixer::CreateRegistry();
    }
    void TearDown() override { mixer::DestroyRegistry(); }
};

TEST_F(Voices, BuffersOfAtMost8192BytesInOrder) {
    for (size_t size : {size_t(1), size_t(100), size_t(8192), size_t(8193), size_t(163840), size_t(163841), size_t(300000)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(vd::select(1, vd::Pace::on_command));
        const Bytes sound = pattern(size, uint32_t(size));
        ASSERT_TRUE(start(sound, pcm(1, 22050, 8)));
        ASSERT_TRUE(eventually([] { return vd::streams().size() == 1; }));
        play_through(0, buffers_of(size));
        const vd::StreamLog log = log_of(0);
        std::vector<uint32_t> expected;
        for (size_t left = size; left; left -= std::min<size_t>(left, 8192)) expected.push_back(uint32_t(std::min<size_t>(left, 8192)));
        EXPECT_EQ(log.writes, expected);
        EXPECT_EQ(log.most_queued, std::min<size_t>(20, expected.size()));
        EXPECT_EQ(log.played, sound);
        EXPECT_EQ(log.pauses, 0u);  // played out: neither paused nor reset
        EXPECT_EQ(log.resets, 0u);
        EXPECT_TRUE(eventually([] { return mixer::RegisteredVoices() == 0; }));
    }
}

TEST_F(Voices, AllTwentyBuffersMustComeBackBeforeTheEnd) {
    ASSERT_TRUE(start(pattern(163840, 5), pcm(2, 44100, 16)));
    ASSERT_TRUE(eventually([] { return !vd::streams().empty() && log_of(0).queued == 20; }));
    EXPECT_EQ(vd::play(0, 19), 19u);
    EXPECT_EQ(log_of(0).writes.size(), 20u);  // nothing more to hand over
    EXPECT_EQ(mixer::RegisteredVoices(), 1u);  // one buffer is still out
    EXPECT_EQ(vd::play(0, 1), 1u);
    EXPECT_TRUE(eventually([] { return !log_of(0).open && mixer::RegisteredVoices() == 0; }));
}

TEST_F(Voices, ZeroBytesOpensAndEndsAtOnce) {
    ASSERT_TRUE(start({}, pcm(1, 8000, 8)));
    ASSERT_TRUE(eventually([] { return mixer::RegisteredVoices() == 0; }));
    ASSERT_EQ(vd::streams().size(), 1u);
    EXPECT_TRUE(log_of(0).writes.empty());
    EXPECT_TRUE(eventually([] { return !log_of(0).open; }));  // it leaves the registry, then closes
}

TEST_F(Voices, ThreeSoundsTogetherEachFromItsStartEachEndingOnItsOwn) {
    const uint32_t rates[3] = {11025, 22050, 44100};
    Bytes sounds[3];
    for (int i = 0; i < 3; ++i) {
        sounds[i] = pattern(50000 + 1000 * i, 100 + i);
        ASSERT_TRUE(start(sounds[i], pcm(1, rates[i], 16)));
    }
    ASSERT_TRUE(eventually([&] {
        auto all = vd::streams();
        if (all.size() != 3) return false;
        for (int i = 0; i < 3; ++i)
            if (all[stream_at_rate(rates[i])].queued != buffers_of(sounds[i].size())) return false;
        return true;
    }));
    EXPECT_EQ(mixer::RegisteredVoices(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto log = log_of(stream_at_rate(rates[i]));
        EXPECT_EQ(log.written, sounds[i]);  // every one from its beginning, all at once
    }
    // Interleaved, as the device mixes them; the first to run out closes alone.
    const size_t first = stream_at_rate(rates[0]);
    for (int step = 0; step < 3; ++step)
        for (int i = 0; i < 3; ++i) vd::play(stream_at_rate(rates[i]), 2);
    vd::play(first, 20);
    ASSERT_TRUE(eventually([&] { return !log_of(first).open; }));
    EXPECT_TRUE(log_of(stream_at_rate(rates[1])).open);
    EXPECT_TRUE(log_of(stream_at_rate(rates[2])).open);
    EXPECT_EQ(mixer::RegisteredVoices(), 2u);
    for (int i = 1; i < 3; ++i) vd::play(stream_at_rate(rates[i]), 20);
    ASSERT_TRUE(eventually([] { return mixer::RegisteredVoices() == 0; }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(log_of(stream_at_rate(rates[i])).played, sounds[i]);
}

TEST_F(Voices, StopWhilePlayingFallsSilentAndEnds) {
    const Bytes sound = pattern(300000, 11);
    ASSERT_TRUE(start(sound, pcm(2, 44100, 16)));
    ASSERT_TRUE(eventually([] { return !vd::streams().empty() && log_of(0).queued == 20; }));
    ASSERT_EQ(vd::play(0, 3), 3u);
    ASSERT_TRUE(eventually([] { return log_of(0).writes.size() == 23 && log_of(0).queued == 20; }));
    EXPECT_EQ(mixer::StopAllVoices(), 1);
    ASSERT_TRUE(eventually([] { return !log_of(0).open; }));
    const auto log = log_of(0);
    EXPECT_EQ(log.pauses, 1u);
    EXPECT_EQ(log.resets, 1u);
    EXPECT_EQ(log.queued, 0u);
    EXPECT_EQ(log.writes.size(), 23u);
    EXPECT_EQ(log.played, Bytes(sound.begin(), sound.begin() + 3 * 8192));
    EXPECT_TRUE(eventually([] { return mixer::RegisteredVoices() == 0; }));
}

// With no voice, stop-all gives true and changes nothing: it reaches no stream, ended or to come.
TEST_F(Voices, StopAllWithNoVoiceGivesTrueAndChangesNothing) {
    EXPECT_EQ(mixer::StopAllVoices(), 1);  // before any voice
    const Bytes first = pattern(9000, 51), second = pattern(9000, 52);
    ASSERT_TRUE(start(first, pcm(1, 11025, 8)));
    ASSERT_TRUE(eventually([] { return !vd::streams().empty(); }));
    play_through(0, buffers_of(first.size()));
    ASSERT_TRUE(eventually([] { return mixer::RegisteredVoices() == 0; }));
    EXPECT_EQ(mixer::StopAllVoices(), 1);  // after the last has ended
    EXPECT_EQ(mixer::RegisteredVoices(), 0u);
    ASSERT_EQ(vd::streams().size(), 1u);
    EXPECT_EQ(log_of(0).pauses, 0u);
    EXPECT_EQ(log_of(0).resets, 0u);

    ASSERT_TRUE(start(second, pcm(1, 22050, 8)));  // the next voice is not stopped by it
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 2; }));
    play_through(1, buffers_of(second.size()));
    EXPECT_EQ(log_of(1).played, second);
    EXPECT_EQ(log_of(1).pauses, 0u);
    EXPECT_EQ(log_of(1).resets, 0u);
}

TEST_F(Voices, StartRightAfterStopAllIsNotStopped) {
    ASSERT_TRUE(start(pattern(300000, 21), pcm(1, 11025, 8)));
    ASSERT_TRUE(eventually([] { return !vd::streams().empty() && log_of(0).queued == 20; }));
    mixer::StopAllVoices();
    const Bytes second = pattern(20000, 22);
    ASSERT_TRUE(start(second, pcm(1, 22050, 8)));
    ASSERT_TRUE(eventually([] { return stream_at_rate(22050) != SIZE_MAX && !log_of(stream_at_rate(11025)).open; }));
    EXPECT_EQ(log_of(stream_at_rate(11025)).resets, 1u);
    const size_t b = stream_at_rate(22050);
    play_through(b, buffers_of(second.size()));
    EXPECT_EQ(log_of(b).played, second);
    EXPECT_EQ(log_of(b).pauses, 0u);
    EXPECT_EQ(log_of(b).resets, 0u);
}

// No device, or a format the output refuses: the start gives true, the voice hands its buffers
// over into the void and stays silent and registered until stop-all.
TEST_F(Voices, WithoutAnOutputSilentAndRegisteredUntilStopAll) {
    struct Case {
        uint32_t devices;
        mixer::PcmFormat format;
    };
    for (const Case& c : {Case{0, pcm(2, 44100, 16)}, Case{1, pcm(0, 44100, 16)}, Case{1, pcm(2, 0, 16)},
                          Case{1, pcm(1, 8000, 24)}}) {
        SCOPED_TRACE(c.devices);
        ASSERT_TRUE(vd::select(c.devices, vd::Pace::fast));
        ASSERT_TRUE(start(pattern(30 * 8192, 31), c.format));  // more than the ring holds
        ASSERT_TRUE(eventually([] { return vd::refused_writes() == 40; }));  // 20 prepares, 20 writes
        EXPECT_EQ(mixer::RegisteredVoices(), 1u);
        EXPECT_TRUE(vd::streams().empty());
        ASSERT_TRUE(start({}, c.format));  // nothing to play: ends at once, even so
        ASSERT_TRUE(eventually([] { return mixer::RegisteredVoices() == 1; }));
        mixer::StopAllVoices();
        ASSERT_TRUE(eventually([] { return mixer::RegisteredVoices() == 0; }));
    }
}

TEST_F(Voices, ShutdownWhilePlayingReturnsAfterEveryVoiceHasEnded) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(start(pattern(400000, 40 + i), pcm(2, 11025 * (i + 1), 16)));
    ASSERT_TRUE(eventually([] {
        auto all = vd::streams();
        return all.size() == 3 && std::all_of(all.begin(), all.end(), [](auto& s) { return s.queued == 20; });
    }));
    mixer::DestroyRegistry();
    for (const auto& s : vd::streams()) {
        EXPECT_FALSE(s.open);
        EXPECT_EQ(s.resets, 1u);
    }
    mixer::CreateRegistry();
    EXPECT_EQ(mixer::RegisteredVoices(), 0u);
}

TEST_F(Voices, AllocationFailureInStartVoiceRefusesTheSoundAndThrowsNothing) {
#if defined(KEYRAIN_SANITIZED)
    GTEST_SKIP() << "allocation failures are injected in the plain build";
#else
    ASSERT_TRUE(vd::select(1, vd::Pace::fast));
    const Bytes sound = pattern(5000, 3);
    int refused = 0;
    for (int n = 0; n < 24; ++n) {  // past the last allocation of a start
        g_fail_in = n;
        bool started = false;
        EXPECT_NO_THROW(started = start(sound, pcm(2, 44100, 16))) << n;
        g_fail_in = -1;
        refused += started ? 0 : 1;
        ASSERT_TRUE(eventually([] { return mixer::RegisteredVoices() == 0; })) << n;  // a started one plays out
    }
    EXPECT_GE(refused, 5);  // the voice, its three objects, its thread, the registry's room
    EXPECT_TRUE(start(sound, pcm(2, 44100, 16)));  // and all is as before
    EXPECT_TRUE(eventually([] { return mixer::RegisteredVoices() == 0; }));
#endif
}

}  // namespace
