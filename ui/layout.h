// Window layouts as data: every control with its kind, geometry, caption and style.
#pragma once

#include <QColor>
#include <QRect>
#include <vector>

namespace ui {

enum class ControlKind {
    caption_label,     // black text, left aligned, no frame
    value_label,       // centred text in a frame
    push_button,
    group_box,         // no caption of its own
    animation_box,
    animation_object,  // a sprite template; never shown itself
    timer,
    combo_box,         // a drop-down list the player cannot type into
    edit_box,
    radio_box,
};

struct ControlLayout {
    const char* name;
    ControlKind kind;
    QRect geometry;                 // relative to the client area, or to `parent` when it is set
    const char* caption = "";       // UTF-8; line breaks as CR LF
    int font_px = 0;                // 0: the platform's default font
    const char* font_family = "宋体";
    QColor colour = Qt::black;
    bool word_wrap = false;
    bool disabled = false;
    const char* parent = nullptr;   // the group box that holds the control
    std::vector<const char*> items = {};  // combo box items
    const char* picture = nullptr;  // animation object: the resource path of its picture
    int line_px = 0;                // a label's distance from line to line; 0: the font's own
};

struct MenuItemLayout {
    const char* caption;    // UTF-8; nullptr for a separator
    const char* shortcut;   // QKeySequence text, or nullptr
};

struct MenuLayout {
    const char* caption;
    std::vector<MenuItemLayout> items;
};

struct WindowLayout {
    const char* caption;
    QRect frame_geometry;  // on the screen, the frame included
    const char* icon;      // resource path, or nullptr
    std::vector<MenuLayout> menus;
    std::vector<ControlLayout> controls;
    const char* default_button = nullptr;  // a dialog's button that Enter presses
};

const WindowLayout& main_window_layout();
const WindowLayout& options_dialog_layout();
const WindowLayout& music_dialog_layout();
const WindowLayout& about_box_layout();

}  // namespace ui
