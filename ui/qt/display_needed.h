// The end of a start without a display: where Qt finds no platform to start on (no X11 or
// Wayland display set, or none that answers), the program says so in one line and ends with
// status 1, rather than Qt's abort.
#pragma once

namespace ui {

// Called just before the QApplication is built. When the platform is left to Qt (no
// QT_QPA_PLATFORM, no -platform), holds back Qt's messages until platform_started(); if no
// platform could be started, they are dropped for the one line, and the program ends there.
void watch_platform_start(int argc, char** argv);

// Called once the QApplication is built: the messages held back go out as they came.
void platform_started();

}  // namespace ui
