// The main window: the menu bar, the status line, the pause button and the playing field.
#include "layout.h"

namespace ui {
namespace {

// Text of the value labels for the practice, level and times; entries that name no colour keep the
// default kBlack.
constexpr Colour kNavy{0, 0, 128};
// Sets the hit count label (统计标签) apart from the navy values.
constexpr Colour kRed{255, 0, 0};
using K = ControlKind;

}  // namespace

// The table is built at the first call and lives until the program ends, so callers may keep the
// reference and pointers into it.
const WindowLayout& main_window_layout() {
    // Entries are filled by position, so a field added in the middle of a struct in layout.h
    // shifts them. The pause button's closing `false, true` are word_wrap and disabled: it starts
    // disabled. A shortcut's text is written by hand beside its key, so change both together. No
    // control sets `parent`, so each geometry is relative to the client area; 分组框1, at y -6 and 8
    // high, reaches down only to y 2.
    static const WindowLayout layout{
        "Keyrain V1.0   　设计：Morvane",
        Rect{50, 50, 800, 600},
        "keyrain.ico",
        {
            {"练习内容",
             {{"中排键位", {Modifier::ctrl, 'A', 0, "Ctrl+A"}},
              {"上排键位", {Modifier::ctrl, 'Q', 0, "Ctrl+Q"}},
              {"下排键位", {Modifier::ctrl, 'Z', 0, "Ctrl+Z"}},
              {nullptr},
              {"小字字母", {Modifier::ctrl, 'X', 0, "Ctrl+X"}}}},
            {"设置", {{"练习选项", {Modifier::none, 0, 2, "F2"}}, {"背景音乐", {Modifier::none, 0, 3, "F3"}}}},
            {"帮助", {{"关于……", {Modifier::none, 0, 1, "F1"}}}},
        },
        {
            {"标签1", K::caption_label, Rect{24, 16, 72, 24}, "当前练习：", 14},
            {"当前练习标签", K::value_label, Rect{93, 17, 67, 24}, "", 14, "宋体", kNavy},
            {"标签2", K::caption_label, Rect{166, 16, 65, 24}, "当前级数：", 14},
            {"当前级数标签", K::value_label, Rect{234, 16, 38, 24}, "0 级", 14, "宋体", kNavy},
            {"标签3", K::caption_label, Rect{287, 16, 72, 24}, "练习时间：", 14},
            {"当前练习时间标签", K::value_label, Rect{353, 16, 56, 24}, "1分钟", 14, "宋体", kNavy},
            {"标签9", K::caption_label, Rect{422, 16, 66, 24}, "乘余时间：", 14},
            {"剩余时间标签", K::value_label, Rect{486, 16, 56, 24}, "", 14, "宋体", kNavy},
            {"标签6", K::caption_label, Rect{550, 16, 67, 24}, "击中个数:", 14},
            {"统计标签", K::value_label, Rect{616, 16, 64, 24}, "", 14, "宋体", kRed},
            {"按钮1", K::push_button, Rect{698, 16, 67, 24}, "&L暂　停", 16, "宋体", kBlack, false, true},
            {"分组框1", K::group_box, Rect{0, -6, 800, 8}},
            {"动画框1", K::animation_box, Rect{16, 56, 760, 448}},
            {"时钟1", K::timer, Rect{}},
            {"剩余时间时钟", K::timer, Rect{}},
        },
    };
    return layout;
}

}  // namespace ui
