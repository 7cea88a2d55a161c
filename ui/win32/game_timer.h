// The timer control of the layouts on the precise wake-ups (precise_timer.h): interval 0 is
// stopped; every tick runs the bound handler, the n-th at n intervals after the start (a tick
// that comes late does not move the later ones; one that is a whole interval late is skipped, as
// on Linux). A timer that starts or stops tells the practice's sound and memory policy
// (practice_resources.h). UI thread only.
#pragma once

#include <cstdint>

#include "host.h"
#include "win32.h"

namespace ui::win32 {

class GameTimer {
public:
    explicit GameTimer(host::Handler handler);
    ~GameTimer();
    GameTimer(const GameTimer&) = delete;
    GameTimer& operator=(const GameTimer&) = delete;

    int32_t interval() const { return running_ ? interval_ms_ : 0; }
    void set_interval(int32_t milliseconds);
    bool running() const { return running_; }

    // The tasks window's wake-up with this id and stamp (event_loop.cpp).
    static void wake_up(WPARAM id, LPARAM stamp);

private:
    void arm();

    host::Handler handler_;
    WPARAM id_;
    int32_t interval_ms_ = 0;
    bool running_ = false;
    int64_t due_us_ = 0;
    LPARAM stamp_ = 0;
};

// Whether a timer of the main window runs.
bool any_game_timer_runs();

}  // namespace ui::win32
