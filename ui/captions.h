// Captions of labels and buttons. The caption is kept as set (line breaks as CR LF) and shown
// with plain line breaks.
#pragma once

#include <QString>

class QWidget;

namespace ui {

void set_widget_caption(QWidget* widget, const QString& caption);
QString widget_caption(const QWidget* widget);

}  // namespace ui
