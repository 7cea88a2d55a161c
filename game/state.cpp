/*
 * Defines the game's shared globals, zero or empty until handlers assign them.
 */
#include "state.h"

int32_t launched_count = 0;
int32_t level = 0;
int32_t hit_count = 0;
int32_t seconds_left = 0;
int32_t practice_minutes = 0;
host::Text music_choice;
int32_t letter_serial = 0;
int32_t spawn_x = 0;
int32_t letter_draw = 0;
