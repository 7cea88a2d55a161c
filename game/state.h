// The game state: nine globals, plus what the game keeps in the main window's controls
// (the practice content, the pause button's caption, the timers' intervals).
#pragma once

#include <cstdint>

#include "host.h"

extern int32_t launched_count;    // letters launched in the current practice
extern int32_t level;             // speed level, 0 to 9
extern int32_t hit_count;         // letters hit in the current practice
extern int32_t seconds_left;      // seconds left in the current practice
extern int32_t practice_minutes;  // length of the next practice in whole minutes
extern host::Text music_choice;   // "1" to "5" a tune, "0" no music
extern int32_t letter_serial;     // number of the sprite created by the latest spawn tick
extern int32_t spawn_x;           // left edge of the letter being launched
extern int32_t letter_draw;       // the latest random draw of a letter or a row
