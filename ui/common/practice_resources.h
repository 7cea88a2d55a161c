// What a practice holds while it runs, and when it lets go: the sound path for the balloons' pops
// and the memory that a practice, a dialog or the results box freed. Each backend's game timer
// tells it when it starts and stops. UI thread only.
#pragma once

namespace ui {

// A game timer is about to start: a practice is under way, and a balloon may pop in its first
// second, so the sound path comes up now, on the sound effects' own thread.
void game_timer_starts();

// A game timer has stopped (a practice ended, paused or held); `any_timer_runs`: whether a game
// timer of the main window still runs. Once none runs, no balloon can pop until one starts again,
// and the sound path goes once the last pop has played. The memory the practice freed goes back to
// the system.
void game_timer_stopped(bool any_timer_runs);

// Gives the memory freed meanwhile back to the system once the running handler has returned (a
// practice stopped, a dialog or the results box closed).
void give_back_freed_memory_soon();

}  // namespace ui
