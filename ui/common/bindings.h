// The game's table of event bindings in force and the running of its handlers. Each backend
// raises the events of its windows and controls through here. UI thread only.
#pragma once

#include <span>

#include "host.h"

namespace ui {

// The event bindings in force (the game's table).
void set_bindings(std::span<const host::Binding> bindings);

// The binding of `event` of `control` ("" for the window itself) in `window`; nullptr when none.
const host::Binding* binding(host::Window window, const char* control, host::Event event);

// Runs the handler bound to the event, if there is one.
void run_handler(host::Window window, const char* control, host::Event event);

}  // namespace ui
