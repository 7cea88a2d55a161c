// Start-up, the start of a practice and the exit routine.
#include "controls.h"
#include "handlers.h"
#include "state.h"

using namespace main_window;

void on_main_window_created() {
    launched_count = 0;
    practice_minutes = 1;
    level = 0;
    host::set_background_picture(动画框1, host::picture(host::Picture::startup));
    host::set_picture_layout(动画框1, 1);
    music_choice = texts::music_1;
}

void start_practice(const host::Text& content) {
    host::destroy_all_sprites(动画框1);
    launched_count = 0;
    hit_count = 0;
    // In double and saturated, so that a huge practice time simply never runs out.
    seconds_left = host::whole_part(double(practice_minutes) * numbers::seconds_per_minute);
    host::set_caption(当前练习标签, content);
    host::set_caption(剩余时间标签, host::decimal_text(practice_minutes) + texts::full_minutes);
    host::set_interval(剩余时间时钟, 1000);
    host::set_interval(时钟1, 1000);
    host::set_disabled(按钮1, false);
    host::set_background_picture(动画框1, host::picture(host::Picture::practice));
    host::set_caption(按钮1, texts::pause_caption);
    host::set_focus(动画框1);
}

void exit_routine() { host::Text().swap(music_choice); }
