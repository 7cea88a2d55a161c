// Short sound effects of the animation box (a balloon's pop), played straight on the wave output.
#pragma once

#include <vector>

namespace ui {

// Plays a WAV image once, without waiting; silent when it cannot be played.
void play_sound_effect(const std::vector<unsigned char>& wav);

}  // namespace ui
