#include "game_timer.h"

#include <map>

#include "event_loop.h"
#include "practice_resources.h"
#include "precise_timer.h"

namespace ui::win32 {
namespace {

// Never destroyed: a timer may go with its window as late as the program's static destruction.
std::map<WPARAM, GameTimer*>& timers() {
    static auto* live = new std::map<WPARAM, GameTimer*>;
    return *live;
}

WPARAM g_next_id = 1;

}  // namespace

GameTimer::GameTimer(host::Handler handler) : handler_(handler), id_(g_next_id++) { timers()[id_] = this; }

GameTimer::~GameTimer() {
    cancel_wake_up(tasks_window(), id_);
    timers().erase(id_);
}

void GameTimer::set_interval(int32_t milliseconds) {
    if (milliseconds > 0) {
        game_timer_starts();
        interval_ms_ = milliseconds;
        running_ = true;
        due_us_ = now_us() + int64_t{1000} * interval_ms_;
        arm();
    } else if (running_) {
        running_ = false;
        ++stamp_;
        cancel_wake_up(tasks_window(), id_);
        game_timer_stopped(any_game_timer_runs());
    }
}

void GameTimer::arm() {
    ++stamp_;  // a wake-up posted before this one is stale
    arm_wake_up(tasks_window(), id_, stamp_, due_us_);
}

void GameTimer::wake_up(WPARAM id, LPARAM stamp) {
    auto it = timers().find(id);
    if (it == timers().end()) return;
    GameTimer& t = *it->second;
    if (!t.running_ || stamp != t.stamp_) return;
    // The next tick is armed before the handler runs, which may stop or restart the timer.
    t.due_us_ += int64_t{1000} * t.interval_ms_;
    const int64_t now = now_us();
    if (t.due_us_ <= now) t.due_us_ = now + int64_t{1000} * t.interval_ms_;
    t.arm();
    if (t.handler_) t.handler_();
}

bool any_game_timer_runs() {
    for (const auto& [id, t] : timers()) {
        if (t->running()) return true;
    }
    return false;
}

}  // namespace ui::win32
