// The about box.
#include "controls.h"
#include "handlers.h"

// Opens the about window, whose created event then adds its sprite.
void open_about_box() { host::load_window(host::Window::about); }

void on_about_box_created() {
    host::create_sprite(about_box::动画框1, about_box::动画物体1, 1, 1, true, std::nullopt);
}
