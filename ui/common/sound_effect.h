// Short sound effects of the animation box (a balloon's pop), played straight on the wave output.
#pragma once

#include <vector>

namespace ui {

// Plays a WAV image once, without waiting; silent when it cannot be played.
void play_sound_effect(const std::vector<unsigned char>& wav);

// Brings the sound path up on the effects' own thread without waiting (the wave output loaded,
// the audio system started and the output device opened), so that an effect asked for soon
// after sounds at once.
void prepare_sound_effects();

// Lets the sound path go once every effect has played: the wave output is unloaded (and SDL and
// the sound system's libraries with it, unless the mixer holds them), until the next prepare or
// effect loads it again.
void release_sound_effects();

}  // namespace ui
