#include "practice_resources.h"

#include "platform.h"
#include "sound_effect.h"

namespace ui {
namespace {

bool g_give_back_queued = false;  // UI thread only

void give_back_freed_memory() {
    g_give_back_queued = false;
    // What a practice or a dialog freed goes back to the system.
    give_back_freed_memory_now();
}

}  // namespace

void game_timer_starts() { prepare_sound_effects(); }

void game_timer_stopped(bool any_timer_runs) {
    if (!any_timer_runs) release_sound_effects();
    give_back_freed_memory_soon();
}

void give_back_freed_memory_soon() {
    if (g_give_back_queued) return;
    g_give_back_queued = true;
    run_soon(give_back_freed_memory);  // after the handler that freed it
}

}  // namespace ui
