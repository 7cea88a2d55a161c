/*
 * Drives a precise Qt timer and reports its starts and stops to the practice's resources.
 */
#include "game_timer.h"

#include "practice_resources.h"
#include "windows.h"

namespace ui {

GameTimer::GameTimer(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void GameTimer::set_interval(int32_t milliseconds) {
    if (milliseconds > 0) {
        // Reported again when a running timer merely gets a new interval.
        game_timer_starts();
        timer_.start(milliseconds);
    } else if (timer_.isActive()) {
        timer_.stop();
        // Asked after the stop, when this timer is already inactive.
        game_timer_stopped(any_game_timer_runs());
    }
}

void GameTimer::tick() {
    if (handler_) handler_();
}

}  // namespace ui
