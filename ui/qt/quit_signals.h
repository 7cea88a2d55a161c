// The desktop's requests to end the program (SIGTERM, SIGINT, SIGHUP) as a close of the main window.
#pragma once

class QApplication;

namespace ui {

// From now on each of the three signals closes every open dialog and message box and then the main
// window, as its close box does, so that the event loops unwind, the exit routine runs and the
// mixer is unbound before the program ends with status 0. SIGINT and SIGHUP stay ignored when the
// program was started with them ignored.
void close_main_window_on_quit_signals(QApplication& app);

}  // namespace ui
