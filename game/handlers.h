// The game's event handlers and the table that binds them to the windows' events.
#pragma once

#include <cstdint>
#include <span>

#include "host.h"

// Start-up and practice start
void on_main_window_created();
void start_practice(const host::Text& content);
void exit_routine();

// Letter rain
void spawn_tick();
void spawn_middle_row(int32_t left, int32_t sprite);
void spawn_upper_row(int32_t left, int32_t sprite);
void spawn_lower_row(int32_t left, int32_t sprite);
void spawn_any_row(int32_t left, int32_t sprite);
void on_sprite_event(int32_t sprite, int32_t, int32_t, int32_t);

// Keystroke judging and the score
void judge_key(int32_t key_code, int32_t modifiers);
int32_t practice_score();

// Practice clock, pause and results
void clock_tick();
void toggle_pause();

// Dialogs
void open_options_dialog();
void confirm_options();
void cancel_options();
void open_music_dialog();
void confirm_music();
void cancel_music();
void open_about_box();
void on_about_box_created();

std::span<const host::Binding> game_bindings();
