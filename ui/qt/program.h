// The program's run: its start-up inside the QApplication (host::run_program runs the whole).
#pragma once

#include <QWidget>
#include <span>

#include "host.h"

class QApplication;

namespace ui {

// The program's start-up inside its QApplication, up to its event loop: the application set up,
// the quit signals answered, the bindings in force, the main window opened. Only what the first
// paint needs: sound comes in at its first need. Returns the main window.
QWidget* start_program(QApplication& app, std::span<const host::Binding> bindings);

}  // namespace ui
