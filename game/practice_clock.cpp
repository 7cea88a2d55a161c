// The practice clock, pause and continue, and the results.
#include "controls.h"
#include "handlers.h"
#include "state.h"

using namespace main_window;

namespace {

// Counts the practice down and, at zero, shows the score behind a prefix chosen by its band: 59,
// 60 and 90 get three different ones. The pause state lives in the button's caption, which
// judge_key reads too, so keys score nothing during a pause.
const host::Text& result_prefix(int32_t score) {
    if (score < 60) return texts::result_below_60;
    if (score < 90) return texts::result_60_to_89;
    return texts::result_90_up;
}

}  // namespace

void clock_tick() {
    seconds_left = host::whole_part(double(seconds_left) - 1.0);  // saturates at the 32-bit range
    // With 60 seconds to a minute, 125 seconds left become 2 and 5.
    const int32_t minutes = host::quotient(seconds_left, numbers::seconds_per_minute);
    const int32_t seconds = host::whole_part(host::remainder(seconds_left, numbers::seconds_per_minute));
    const host::Text time_text = host::decimal_text(minutes) + texts::minute_separator + host::decimal_text(seconds);
    if (minutes == 0 && seconds == 0) {
        // Both timers stop before the message box opens, so no further launch or countdown tick
        // comes due behind it.
        host::set_interval(时钟1, 0);
        host::destroy_all_sprites(动画框1);
        host::set_interval(剩余时间时钟, 0);
        host::set_caption(剩余时间标签, time_text);
        const int32_t score = practice_score();
        host::message_box(result_prefix(score) + host::decimal_text(score) + texts::points, 0x40,
                          texts::result_caption);
        host::set_disabled(按钮1, true);
    } else {
        host::set_caption(剩余时间标签, time_text);
    }
    // Reached on both paths, so the final tick refreshes the counts too, after the message box
    // call returns.
    host::set_caption(统计标签, host::decimal_text(hit_count) + texts::count_separator + host::decimal_text(launched_count));
}

void toggle_pause() {
    if (host::caption(按钮1) == texts::pause_caption) {
        for (int32_t position = 0; position <= launched_count; ++position) {
            host::stop_sprite_movement(动画框1, host::sprite_at_position(动画框1, position));
        }
        host::set_interval(时钟1, 0);
        host::set_interval(剩余时间时钟, 0);
        host::set_caption(按钮1, texts::continue_caption);
    } else {
        // The launch timer's interval is 0 during a pause, so the period starts from a constant
        // and not from the interval that spawn_tick reads.
        const int32_t period = host::whole_part(numbers::continue_base - numbers::percent * double(level));
        for (int32_t position = 0; position <= launched_count; ++position) {
            host::start_sprite_movement(动画框1, host::sprite_at_position(动画框1, position), 10, period, 1, false);
        }
        host::set_interval(剩余时间时钟, 1000);
        host::set_interval(时钟1, 1000);
        host::set_focus(动画框1);
        host::set_caption(按钮1, texts::pause_caption);
    }
}
