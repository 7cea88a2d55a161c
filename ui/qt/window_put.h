#pragma once

#include <QImage>
#include <QRegion>

class QWindow;

namespace ui {

// Sends `region` of `image` (the window's backing store, of the window's size) straight into the X
// window as one PutImage a rectangle. Qt's own flush puts the rectangles into a server pixmap and
// copies them from there into the window, with three clip changes around: two copies on the X
// server and five requests where one does. False, with nothing sent, where that is not possible
// here (not on X, an image or a window of another depth or byte order, a scale, a rectangle too
// large for one request): the caller then flushes the usual way.
// Qt's backing store still holds the area as not yet in its pixmap, and sends it there at its next
// flush of that area (an expose, a repaint of the window), so that it stays right.
// Threading: UI thread; the connection is Qt's own, which its event reader thread shares (xcb
// connections may be used from any thread).
bool put_on_window(QWindow* window, const QImage& image, const QRegion& region);

}  // namespace ui
