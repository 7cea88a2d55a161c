// The three dialogs: practice options, background music and the about box.
#include "layout.h"

namespace ui {
namespace {

using K = ControlKind;
// The darker blue is for the bottom line of the about box, kBlue for its title line.
constexpr Colour kNavy{0, 0, 128};
constexpr Colour kBlue{0, 0, 255};
// The Song face's 16-px lines are 15 px apart, so that one line's descenders touch the next
// line's tops; 18 px leaves blank rows between the introduction's two lines, and its two lines
// with the empty one after its closing line break (54 px) fit its 58 px.
constexpr int kIntroductionLinePx = 18;

}  // namespace

// Built on the first call and shared by all later ones, so the reference stays valid. The rows
// that name 分组框1 are placed from that group's top left corner: the combo box at 73, 35 lies at
// 113, 64 in the window, inside the group, which ends at 408, 109. The two buttons name no group
// and stand below it, at 137. Moving the group therefore moves its rows but not the buttons.
const WindowLayout& options_dialog_layout() {
    static const WindowLayout layout{
        "练习选项", Rect{50, 50, 453, 243}, nullptr, {},
        {
            {"分组框1", K::group_box, Rect{40, 29, 368, 80}},
            {"标签1", K::caption_label, Rect{11, -3, 162, 24}, "练习级数与时间设置：", 16, "宋体", kBlack, false, false, "分组框1"},
            {"标签2", K::caption_label, Rect{15, 35, 65, 24}, "级　数：", 16, "宋体", kBlack, false, false, "分组框1"},
            {"级数组合框", K::combo_box, Rect{73, 35, 44, 24}, "", 16, "宋体", kBlack, false, false, "分组框1",
             {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
            {"标签4", K::caption_label, Rect{125, 35, 24, 24}, "级", 16, "宋体", kBlack, false, false, "分组框1"},
            {"标签3", K::caption_label, Rect{167, 35, 72, 24}, "练习时间：", 16, "宋体", kBlack, false, false, "分组框1"},
            {"练习时间编辑框", K::edit_box, Rect{247, 36, 51, 24}, "1", 16, "宋体", kBlack, false, false, "分组框1"},
            {"标签5", K::caption_label, Rect{306, 35, 32, 24}, "分钟", 16, "宋体", kBlack, false, false, "分组框1"},
            {"按钮1", K::push_button, Rect{112, 137, 72, 32}, "确　定"},
            {"按钮2", K::push_button, Rect{256, 137, 72, 32}, "取　消"},
        },
        "按钮1",
    };
    return layout;
}

// The choices run down two columns, the first three at x 21 and the others at 159, with the one
// that turns the music off last. They too are placed from their group's corner: the last ends at
// 263, 112, within the group's 296 by 128. Control names such as 按钮1 come back in other dialogs,
// so a control is known only by its window and name together.
const WindowLayout& music_dialog_layout() {
    static const WindowLayout layout{
        "背景音乐", Rect{50, 50, 398, 264}, nullptr, {},
        {
            {"分组框2", K::group_box, Rect{42, 19, 296, 128}},
            {"标签7", K::caption_label, Rect{8, -11, 110, 40}, "背景音乐设置：", 16, "宋体", kBlack, false, false, "分组框2"},
            {"单选框1", K::radio_box, Rect{21, 27, 104, 24}, "背景音乐一", 16, "宋体", kBlack, false, false, "分组框2"},
            {"单选框2", K::radio_box, Rect{21, 56, 104, 24}, "背景音乐二", 16, "宋体", kBlack, false, false, "分组框2"},
            {"单选框3", K::radio_box, Rect{21, 88, 104, 24}, "背景音乐三", 16, "宋体", kBlack, false, false, "分组框2"},
            {"单选框4", K::radio_box, Rect{159, 27, 104, 24}, "背景音乐四", 16, "宋体", kBlack, false, false, "分组框2"},
            {"单选框5", K::radio_box, Rect{159, 56, 104, 24}, "背景音乐五", 16, "宋体", kBlack, false, false, "分组框2"},
            {"单选框6", K::radio_box, Rect{159, 88, 104, 24}, "关闭音乐", 16, "宋体", kBlack, false, false, "分组框2"},
            {"按钮1", K::push_button, Rect{80, 168, 72, 32}, "确　定"},
            {"按钮2", K::push_button, Rect{232, 168, 72, 32}, "取　消"},
        },
        "按钮1",
    };
    return layout;
}

// The picture's object shares the box's top left corner and is 8 px narrower. The title's caption
// has further lines after its first, but at 29 px a line its height of 32 px has room for just
// one.
const WindowLayout& about_box_layout() {
    static const WindowLayout layout{
        "关于", Rect{50, 50, 447, 291}, nullptr, {},
        {
            {"动画框1", K::animation_box, Rect{32, 8, 128, 96}},
            {"动画物体1", K::animation_object, Rect{32, 8, 120, 96}, "", 0, "宋体", kBlack, false, false,
             nullptr, {}, "about.png"},
            {"标签3", K::caption_label, Rect{184, 40, 248, 32}, "Keyrain V1.0\r\n　\r\n", 29, "黑体", kBlue, true},
            {"标签1", K::caption_label, Rect{56, 126, 344, 58},
             "　　本程序是一个指法练习游戏，适合电脑初学者或想提高打字速度的人练习！\r\n", 16, "宋体", kBlack, true,
             false, nullptr, {}, nullptr, kIntroductionLinePx},
            {"标签2", K::caption_label, Rect{104, 205, 280, 27}, "制作：Morvane  QQ：20061208\r\n", 14, "宋体", kNavy, true},
        },
    };
    return layout;
}

}  // namespace ui
