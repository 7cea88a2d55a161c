// Wake-ups at a microsecond's time for the UI thread: the animation box's steps and the game
// timers' ticks. Windows' own window timers (SetTimer) round to the system tick (about 15.6 ms),
// which would stretch level 9's 82 ms step; these come from one thread of their own that waits on
// a high-resolution waitable timer (or, where the system refuses one, a plain waitable timer with
// the system's timer resolution raised to 1 ms) and posts each wake-up as a message to its window,
// where the UI thread handles it.
//
// Threads: arm, cancel and now_us are called from the UI thread (now_us from any); the waker
// thread only posts messages. `mutex_` in the source guards the armed wake-ups.
#pragma once

#include <cstdint>

#include "win32.h"

namespace ui::win32 {

// Microseconds on the performance counter (monotonic).
int64_t now_us();

// Posts kWakeUpMessage (wParam `id`, lParam `stamp`) to `window` at `due_us` on now_us's clock,
// at once when that is past. One wake-up per (window, id): arming again replaces it.
void arm_wake_up(HWND window, WPARAM id, LPARAM stamp, int64_t due_us);
void cancel_wake_up(HWND window, WPARAM id);

// Ends the waker thread (at the program's end); wake-ups armed later are not posted.
void stop_wake_ups();

// Whether the waker runs on a high-resolution waitable timer (for the tests and the benchmark).
bool wake_ups_high_resolution();

}  // namespace ui::win32
