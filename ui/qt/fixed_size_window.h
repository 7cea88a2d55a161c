// A top-level window of fixed size, as every window of the layouts is: its whole frame keeps the
// layout's size, and the window manager is told that it can neither be resized nor maximised.
#pragma once

#include <QRect>

class QWidget;

namespace ui {

// From now on `window` (a top-level window not yet shown) keeps the outer size of `frame`: its
// client size is fitted to the frame margins that the window system tells, once more whenever
// they change (they come with a move). Under X it announces no resize handle, no maximise button
// and neither resizing nor maximising (_MOTIF_WM_HINTS), and it leaves at once a full-screen or
// maximised state that a window manager puts it in. UI thread only.
void keep_fixed_size(QWidget* window, QRect frame);

}  // namespace ui
