// The main window: the menu bar, the status line, the pause button and the playing field.
#include "layout.h"

namespace ui {
namespace {

// Used by the four value labels for the current practice, level, practice time and remaining time;
// the hit count takes kRed.
const QColor kNavy(0, 0, 128);
const QColor kRed(255, 0, 0);
using K = ControlKind;

}  // namespace

// Built at the first call and then shared, so the returned reference stays valid until the program
// ends.
const WindowLayout& main_window_layout() {
    // Control rows fill ControlLayout by position, and fields left out keep their defaults: the
    // button's closing false, true mean word_wrap off and disabled on. The host addresses controls
    // by these names, so a renamed row needs its callers changed too. The group box spans y from
    // -6 to 2, leaving a two-pixel strip inside the client area.
    static const WindowLayout layout{
        "Keyrain V1.0   　设计：Morvane",
        QRect(50, 50, 800, 600),
        ":/keyrain/keyrain.ico",
        {
            {"练习内容",
             {{"中排键位", "Ctrl+A"},
              {"上排键位", "Ctrl+Q"},
              {"下排键位", "Ctrl+Z"},
              {nullptr, nullptr},
              {"小字字母", "Ctrl+X"}}},
            {"设置", {{"练习选项", "F2"}, {"背景音乐", "F3"}}},
            {"帮助", {{"关于……", "F1"}}},
        },
        {
            {"标签1", K::caption_label, QRect(24, 16, 72, 24), "当前练习：", 14},
            {"当前练习标签", K::value_label, QRect(93, 17, 67, 24), "", 14, "宋体", kNavy},
            {"标签2", K::caption_label, QRect(166, 16, 65, 24), "当前级数：", 14},
            {"当前级数标签", K::value_label, QRect(234, 16, 38, 24), "0 级", 14, "宋体", kNavy},
            {"标签3", K::caption_label, QRect(287, 16, 72, 24), "练习时间：", 14},
            {"当前练习时间标签", K::value_label, QRect(353, 16, 56, 24), "1分钟", 14, "宋体", kNavy},
            {"标签9", K::caption_label, QRect(422, 16, 66, 24), "乘余时间：", 14},
            {"剩余时间标签", K::value_label, QRect(486, 16, 56, 24), "", 14, "宋体", kNavy},
            {"标签6", K::caption_label, QRect(550, 16, 67, 24), "击中个数:", 14},
            {"统计标签", K::value_label, QRect(616, 16, 64, 24), "", 14, "宋体", kRed},
            {"按钮1", K::push_button, QRect(698, 16, 67, 24), "&L暂　停", 16, "宋体", Qt::black, false, true},
            {"分组框1", K::group_box, QRect(0, -6, 800, 8)},
            {"动画框1", K::animation_box, QRect(16, 56, 760, 448)},
            {"时钟1", K::timer, QRect()},
            {"剩余时间时钟", K::timer, QRect()},
        },
    };
    return layout;
}

}  // namespace ui
