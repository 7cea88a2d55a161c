// The balloon pop: one WAV image played once on a stream of its own, without blocking the caller.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sound_effect.h"
#include "sound_test_util.h"
#include "waveout_virtual.h"
#include "../support/process_threads.h"

using namespace sound_test;
namespace vd = waveout::virtual_device;

namespace {

TEST(SoundEffect, PlaysTheImageOnceAndClosesItsStream) {
    ASSERT_TRUE(vd::select(1, vd::Pace::fast));
    const Bytes pop = pattern(5542, 1);  // the pop's form: 8-bit stereo, 24000 per second
    ui::play_sound_effect({'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});  // silently ignored
    ui::play_sound_effect(wav_image(2, 24000, 8, pop));
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 1 && !vd::streams()[0].open; }));
    const vd::StreamLog log = vd::streams()[0];
    EXPECT_EQ(log.format.nChannels, 2);
    EXPECT_EQ(log.format.nSamplesPerSec, 24000u);
    EXPECT_EQ(log.format.wBitsPerSample, 8);
    EXPECT_EQ(log.written, pop);
    EXPECT_EQ(log.played, pop);
}

TEST(SoundEffect, SeveralAtOnce) {
    ASSERT_TRUE(vd::select(1, vd::Pace::on_command));
    for (uint32_t rate : {8000u, 11025u, 16000u}) ui::play_sound_effect(wav_image(1, rate, 16, pattern(200, rate)));
    ASSERT_TRUE(eventually([] {
        auto s = vd::streams();
        return s.size() == 3 && s[0].queued == 1 && s[1].queued == 1 && s[2].queued == 1;
    }));
    for (size_t i = 0; i < 3; ++i) vd::play(i, 1);
    ASSERT_TRUE(eventually([] {
        auto s = vd::streams();
        return !s[0].open && !s[1].open && !s[2].open;
    }));
}

// Without a device the effects are dropped at once, silently, and the player is none the worse:
// once a device is there, the next effect plays in full.
TEST(SoundEffect, SilentWithoutADeviceAndTheNextEffectPlaysOnceThereIsOne) {
    ASSERT_TRUE(vd::select(0, vd::Pace::on_command));
    const Bytes silent = pattern(100, 1), heard = pattern(700, 2);
    ui::play_sound_effect(wav_image(2, 24000, 8, silent));
    ui::play_sound_effect(wav_image(2, 24000, 8, silent));
    // The player's thread has come to them (it waits for the next effect) before the device comes.
    ASSERT_TRUE(eventually(test::other_threads_asleep));
    ASSERT_TRUE(vd::select(1, vd::Pace::fast));
    ui::play_sound_effect(wav_image(2, 24000, 8, heard));
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 1 && !vd::streams()[0].open; }));
    EXPECT_EQ(vd::streams()[0].played, heard);
}

// A release lets the wave output go only once the effects still playing have played out; an effect
// after it brings the output back.
TEST(SoundEffect, AReleaseWaitsForThePlayingEffectsAndTheNextEffectPlaysAgain) {
    ASSERT_TRUE(vd::select(1, vd::Pace::on_command));
    const Bytes pop = pattern(600, 1);
    ui::prepare_sound_effects();
    ui::play_sound_effect(wav_image(2, 24000, 8, pop));
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 1 && vd::streams()[0].queued == 1; }));
    ui::release_sound_effects();
    EXPECT_EQ(vd::play(0, 1), 1u);  // the effect asked for before the release sounds in full
    ASSERT_TRUE(eventually([] { return !vd::streams()[0].open; }));
    EXPECT_EQ(vd::streams()[0].played, pop);

    ui::play_sound_effect(wav_image(2, 24000, 8, pop));
    ASSERT_TRUE(eventually([] { return vd::streams().size() == 2 && vd::streams()[1].queued == 1; }));
    EXPECT_EQ(vd::play(1, 1), 1u);
    EXPECT_TRUE(eventually([] { return !vd::streams()[1].open; }));
}

// On the real output (SDL's dummy driver): preparing opens the device ahead of any effect, and the
// effect that follows plays on it.
TEST(SoundEffect, PreparingOpensTheOutputDeviceAheadOfTheFirstEffect) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(vd::unselect());  // the SDL device again, after a test that selected the virtual one
    ASSERT_EQ(waveout::mix_statistics().device_openings, 0u);
    const uint64_t opened = waveout::mix_statistics().opened_streams;
    ui::prepare_sound_effects();
    EXPECT_TRUE(eventually([] { return waveout::mix_statistics().device_openings == 1; }));
    EXPECT_EQ(waveout::mix_statistics().opened_streams, opened);

    ui::play_sound_effect(wav_image(2, 24000, 8, pattern(2400, 1)));
    EXPECT_TRUE(eventually([&] { return waveout::mix_statistics().opened_streams == opened + 1; }));
    EXPECT_TRUE(eventually([] { return waveout::mix_statistics().open_streams == 0; }));  // played out
}

}  // namespace
