// The controls the game addresses, by window and layout name.
#pragma once

#include "host.h"

namespace main_window {
// Gives handlers a checked identifier for each control, pairing its window with its layout name,
// so that a misspelt use fails to compile. The text inside the quotes has no such check. One
// namespace per window keeps equal names apart: 动画框1 exists here and in about_box, so a file that
// uses both must qualify it.
inline constexpr host::Unit 当前练习标签{host::Window::main, "当前练习标签"};
inline constexpr host::Unit 当前级数标签{host::Window::main, "当前级数标签"};
inline constexpr host::Unit 当前练习时间标签{host::Window::main, "当前练习时间标签"};
inline constexpr host::Unit 剩余时间标签{host::Window::main, "剩余时间标签"};
inline constexpr host::Unit 统计标签{host::Window::main, "统计标签"};
inline constexpr host::Unit 按钮1{host::Window::main, "按钮1"};
inline constexpr host::Unit 动画框1{host::Window::main, "动画框1"};
inline constexpr host::Unit 时钟1{host::Window::main, "时钟1"};
inline constexpr host::Unit 剩余时间时钟{host::Window::main, "剩余时间时钟"};
}  // namespace main_window

namespace options_dialog {
inline constexpr host::Unit 级数组合框{host::Window::options, "级数组合框"};
inline constexpr host::Unit 练习时间编辑框{host::Window::options, "练习时间编辑框"};
}  // namespace options_dialog

namespace music_dialog {
// confirm_music asks these six in order and takes the first one checked; the sixth stands for no
// music.
inline constexpr host::Unit 单选框1{host::Window::music, "单选框1"};
inline constexpr host::Unit 单选框2{host::Window::music, "单选框2"};
inline constexpr host::Unit 单选框3{host::Window::music, "单选框3"};
inline constexpr host::Unit 单选框4{host::Window::music, "单选框4"};
inline constexpr host::Unit 单选框5{host::Window::music, "单选框5"};
inline constexpr host::Unit 单选框6{host::Window::music, "单选框6"};
}  // namespace music_dialog

namespace about_box {
inline constexpr host::Unit 动画框1{host::Window::about, "动画框1"};
inline constexpr host::Unit 动画物体1{host::Window::about, "动画物体1"};
}  // namespace about_box
