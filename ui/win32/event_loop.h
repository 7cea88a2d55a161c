// The UI thread's event loop: the tasks window (a message-only window that takes the game
// timers' wake-ups and the tasks run once the running handler has returned), the main loop with
// the main window's accelerators and access keys, and the nested loop of a modal dialog.
// UI thread only.
#pragma once

#include "win32.h"

namespace ui::win32 {

// Made at the first call.
HWND tasks_window();

// Dispatches messages until the main window has gone (WM_QUIT); returns its exit code.
int run_main_loop();

// Dispatches messages until *done is true, the dialog has gone, or the program is asked to end
// (WM_QUIT, which is posted again for the main loop). Keys go to the dialog as in a dialog box:
// Tab, Enter (its default button), Escape (closes it).
void run_dialog_loop(HWND dialog, const bool& done);

// The program's end, once: the exit routine, the mixer unloaded, the sound effects and the
// wake-ups stopped (program.cpp). Runs when the main loop ends, or when the session ends.
void run_program_end();

}  // namespace ui::win32
