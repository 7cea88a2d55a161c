#include "sound_effect.h"

namespace ui {

void play_sound_effect(const std::vector<unsigned char>&) {}

}  // namespace ui
