// The practice options dialog: level and practice time.
#include "controls.h"
#include "handlers.h"
#include "state.h"

// Opens the options window, then either applies its two fields or just closes it. Confirming also
// removes the sprites and stops both timers, which halts a running practice.
void open_options_dialog() { host::load_window(host::Window::options); }

void confirm_options() {
    level = host::number_from_text(host::content_text(options_dialog::级数组合框));
    // seconds_left keeps its old value here; start_practice converts the minutes.
    practice_minutes = host::number_from_text(host::content_text(options_dialog::练习时间编辑框));
    host::set_caption(main_window::当前级数标签, host::decimal_text(level) + texts::level_unit);
    host::set_caption(main_window::当前练习时间标签, host::decimal_text(practice_minutes) + texts::minutes_unit);
    host::destroy_all_sprites(main_window::动画框1);
    host::set_interval(main_window::时钟1, 0);
    host::set_interval(main_window::剩余时间时钟, 0);
    host::close_window(host::Window::options);
}

void cancel_options() { host::close_window(host::Window::options); }
