// A task run on the UI thread once the running handler has returned: a zero-time timer of Qt's
// event loop.
#include <QCoreApplication>
#include <QTimer>

#include "platform.h"

namespace ui {

void run_soon(void (*task)()) { QTimer::singleShot(0, qApp, task); }

}  // namespace ui
