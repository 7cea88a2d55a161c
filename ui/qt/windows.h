// The live windows of the host on Qt: each open window with its controls by layout name, and the
// host operations on windows (opening the main window and the dialogs, closing, the focus, the
// message box). The game's table of handlers and the running of them are shared (bindings.h).
// Besides the host operations, tests and benchmarks reach the real widgets through here.
#pragma once

#include <QObject>
#include <QWidget>

#include "bindings.h"
#include "game_timer.h"
#include "host.h"

namespace ui {

class AnimationBox;

// Builds the main window from its layout, shows it and raises its created event.
QWidget* open_main_window();

QWidget* window(host::Window which);            // nullptr when it is not open
QObject* control(host::Unit unit);              // nullptr when there is none
AnimationBox* animation_box(host::Unit unit);
GameTimer* timer(host::Unit unit);

// Whether a timer of the main window runs.
bool any_game_timer_runs();

}  // namespace ui
