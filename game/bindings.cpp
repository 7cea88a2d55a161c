// Which handler answers which event of the windows.
#include <array>

#include "handlers.h"

namespace {

using host::Event;
using host::Window;

// Ties a window, a control's name and an event to the function that answers it. The window is part
// of the key because names repeat: 按钮1 occurs in three windows. Handlers sit in slots by their
// signature, so a key handler comes fifth and a sprite handler sixth, with nullptr in the slots
// before them. The four practice entries share start_practice and differ only in the text they
// pass.
const std::array kBindings{
    host::Binding{Window::main, "", Event::created, on_main_window_created},
    host::Binding{Window::main, "中排键位", Event::chosen, [] { start_practice(texts::middle_row); }},
    host::Binding{Window::main, "上排键位", Event::chosen, [] { start_practice(texts::upper_row); }},
    host::Binding{Window::main, "下排键位", Event::chosen, [] { start_practice(texts::lower_row); }},
    host::Binding{Window::main, "小字字母", Event::chosen, [] { start_practice(texts::lowercase_letters); }},
    host::Binding{Window::main, "时钟1", Event::tick, spawn_tick},
    host::Binding{Window::main, "动画框1", Event::sprite, nullptr, nullptr, on_sprite_event},
    host::Binding{Window::main, "动画框1", Event::key, nullptr, judge_key},
    host::Binding{Window::main, "剩余时间时钟", Event::tick, clock_tick},
    host::Binding{Window::main, "按钮1", Event::clicked, toggle_pause},
    host::Binding{Window::main, "练习选项", Event::chosen, open_options_dialog},
    host::Binding{Window::main, "背景音乐", Event::chosen, open_music_dialog},
    host::Binding{Window::main, "关于……", Event::chosen, open_about_box},
    host::Binding{Window::options, "按钮1", Event::clicked, confirm_options},
    host::Binding{Window::options, "按钮2", Event::clicked, cancel_options},
    host::Binding{Window::music, "按钮1", Event::clicked, confirm_music},
    host::Binding{Window::music, "按钮2", Event::clicked, cancel_music},
    host::Binding{Window::about, "", Event::created, on_about_box_created},
};

}  // namespace

// The span only views the constant array, which lives as long as the program.
std::span<const host::Binding> game_bindings() { return kBindings; }
