// Each window's layout by the window it is.
#include "layout.h"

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

}  // namespace ui
