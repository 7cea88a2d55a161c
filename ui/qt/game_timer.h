// The timer control of the layouts: interval 0 is stopped, every tick runs the bound handler. A
// timer that starts or stops tells the practice's sound and memory policy (practice_resources.h).
#pragma once

#include <QObject>
#include <QTimer>

#include "host.h"

namespace ui {

// UI thread only, as every control.
class GameTimer : public QObject {
public:
    explicit GameTimer(QObject* parent);
    int32_t interval() const { return timer_.isActive() ? timer_.interval() : 0; }
    void set_interval(int32_t milliseconds);
    void set_handler(host::Handler handler) { handler_ = handler; }
    void tick();  // what a tick does; tests call it to decide when a tick happens
    const QTimer& qt_timer() const { return timer_; }
    QTimer& qt_timer() { return timer_; }

private:
    QTimer timer_;
    host::Handler handler_ = nullptr;
};

}  // namespace ui
