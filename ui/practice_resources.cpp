#include "practice_resources.h"

#include <QCoreApplication>
#include <QTimer>
#include <malloc.h>

#include "sound_effect.h"
#include "windows.h"

namespace ui {
namespace {

bool g_give_back_queued = false;  // UI thread only

void give_back_freed_memory() {
    g_give_back_queued = false;
    // The C library keeps memory freed in the middle of its heaps (and in the heaps of threads
    // that have ended) for later use; what a practice or a dialog freed goes back to the system.
    malloc_trim(0);
}

}  // namespace

void game_timer_starts() { prepare_sound_effects(); }

void game_timer_stopped() {
    if (!any_game_timer_runs()) release_sound_effects();
    give_back_freed_memory_soon();
}

void give_back_freed_memory_soon() {
    if (g_give_back_queued) return;
    g_give_back_queued = true;
    QTimer::singleShot(0, qApp, give_back_freed_memory);  // after the handler that freed it
}

}  // namespace ui
