// The live windows of the host and the bindings in force: each open window with its controls by
// layout name, the game's table of handlers and the running of them, and the host operations on
// windows (opening the main window and the dialogs, closing, the focus, the message box). Besides
// the host operations, tests and benchmarks reach the real widgets through here.
#pragma once

#include <QObject>
#include <QWidget>
#include <span>

#include "game_timer.h"
#include "host.h"

namespace ui {

class AnimationBox;

// The event bindings in force (the game's table).
void set_bindings(std::span<const host::Binding> bindings);

// The binding of `event` of `control` ("" for the window itself) in `window`; nullptr when none.
const host::Binding* binding(host::Window window, const char* control, host::Event event);

// Runs the handler bound to the event, if there is one.
void run_handler(host::Window window, const char* control, host::Event event);

// Builds the main window from its layout, shows it and raises its created event.
QWidget* open_main_window();

QWidget* window(host::Window which);            // nullptr when it is not open
QObject* control(host::Unit unit);              // nullptr when there is none
AnimationBox* animation_box(host::Unit unit);
GameTimer* timer(host::Unit unit);

// Whether a timer of the main window runs.
bool any_game_timer_runs();

}  // namespace ui
