// Window layouts as data: every window with its caption, outer geometry, icon, menus and default
// button, and every control with its kind, geometry, caption, font and colour. Both backends
// build their windows from these and convert at their boundary; nothing here is of a platform.
#pragma once

#include <vector>

#include "fonts.h"
#include "geometry.h"
#include "host.h"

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
    Rect geometry;                  // relative to the client area, or to `parent` when it is set
    const char* caption = "";       // UTF-8; line breaks as CR LF; "&" marks the access key
    int font_px = 0;                // 0: the platform's default font (fonts.h)
    const char* font_family = "宋体";  // UTF-8
    Colour colour = kBlack;         // of the text
    bool word_wrap = false;
    bool disabled = false;
    const char* parent = nullptr;   // the group box that holds the control
    std::vector<const char*> items = {};  // combo box items
    const char* picture = nullptr;  // animation object: the name of its built-in picture (resources.h)
    int line_px = 0;                // a label's distance from line to line; 0: the font's own
};

// A menu item's keyboard shortcut: a modifier with a letter ('A' to 'Z'), or a function key alone.
enum class Modifier { none, ctrl, alt };

struct Shortcut {
    Modifier modifier = Modifier::none;
    char letter = 0;       // 'A' to 'Z', or 0
    int function_key = 0;  // 1 to 12 for F1 to F12, or 0
    const char* text = nullptr;  // as the menu shows it ("Ctrl+A", "F2"); nullptr: no shortcut
};

struct MenuItemLayout {
    const char* caption;  // UTF-8; nullptr for a separator
    Shortcut shortcut = {};
};

struct MenuLayout {
    const char* caption;  // UTF-8
    std::vector<MenuItemLayout> items;
};

struct WindowLayout {
    const char* caption;   // UTF-8
    Rect frame_geometry;   // on the screen, the frame included
    const char* icon;      // the name of its built-in icon (resources.h), or nullptr
    std::vector<MenuLayout> menus;
    std::vector<ControlLayout> controls;
    const char* default_button = nullptr;  // a dialog's button that Enter presses
};

const WindowLayout& main_window_layout();
const WindowLayout& options_dialog_layout();
const WindowLayout& music_dialog_layout();
const WindowLayout& about_box_layout();
const WindowLayout& layout_of(host::Window which);

// Where the control sits in its window's client area: a control inside a group box (`parent`) is
// placed relative to the group box's top left.
Rect client_geometry(const WindowLayout& window, const ControlLayout& control);

}  // namespace ui
