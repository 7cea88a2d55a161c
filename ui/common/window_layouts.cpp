// Each window's layout by the window it is, and the placing of a control in it.
#include "layout.h"

#include <string_view>

namespace ui {

const WindowLayout& layout_of(host::Window which) {
    switch (which) {
        case host::Window::main: return main_window_layout();
        case host::Window::options: return options_dialog_layout();
        case host::Window::music: return music_dialog_layout();
        case host::Window::about: return about_box_layout();
    }
    return main_window_layout();
}

Rect client_geometry(const WindowLayout& window, const ControlLayout& control) {
    if (!control.parent) return control.geometry;
    for (const ControlLayout& group : window.controls) {
        if (std::string_view(group.name) == control.parent) {
            return control.geometry.translated(group.geometry.left, group.geometry.top);
        }
    }
    return control.geometry;
}

}  // namespace ui
