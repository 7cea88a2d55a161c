// Captions of labels and buttons. The caption is kept as set (line breaks as CR LF) and shown
// with plain line breaks.
#pragma once

#include <QString>

class QWidget;

namespace ui {

// A label whose property of this name is a number above 0 shows its lines that many pixels apart
// (as rich text); set it before the caption.
inline constexpr char kLinePxProperty[] = "line_px";

void set_widget_caption(QWidget* widget, const QString& caption);
QString widget_caption(const QWidget* widget);

}  // namespace ui
