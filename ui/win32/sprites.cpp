// The sprite operations of the animation box, on the shared model; the pictures decoded by WIC.
#include "live_windows.h"

namespace host {
namespace {

// Looked up afresh on each call, because forget_window erases a window's controls and the box with
// them. Null when the window is not live, the name is unknown or the control holds no animation
// box; the operations below then do nothing or return a fixed value.
ui::AnimationModel* model(Unit box) {
    ui::win32::LiveControl* c = ui::win32::control(box);
    return c && c->box ? &c->box->model() : nullptr;
}

}  // namespace

int32_t create_sprite(Unit box, std::optional<Unit> template_object, int32_t left, int32_t top,
                      std::optional<bool> visible, std::optional<Text> tag) {
    ui::AnimationModel* m = model(box);
    if (!m) return -1;
    std::shared_ptr<const ui::SpriteFrames> picture;
    if (template_object) {
        // The sprite shares the frames decoded when the window was built. An unknown template
        // leaves `picture` null, and the sprite is still created.
        if (ui::win32::LiveControl* t = ui::win32::control(*template_object)) picture = t->template_picture;
    }
    // Without a `visible` argument the sprite starts shown.
    return m->create_sprite(std::move(picture), left, top, visible.value_or(true), std::move(tag));
}

// Decodes the bytes anew on each call, but only if the box exists; the last argument is ignored.
void set_sprite_picture(Unit box, int32_t sprite, const Bytes& picture, int32_t) {
    if (ui::AnimationModel* m = model(box)) m->set_picture(sprite, ui::win32::decode_picture(picture));
}

void set_sprite_direction(Unit box, int32_t sprite, int32_t degrees) {
    if (ui::AnimationModel* m = model(box)) m->set_direction(sprite, degrees);
}

// The last two arguments are ignored; only step and period reach the model.
void start_sprite_movement(Unit box, int32_t sprite, int32_t step, int32_t period_ms, int32_t, bool) {
    if (ui::AnimationModel* m = model(box)) m->start_movement(sprite, step, period_ms);
}

void stop_sprite_movement(Unit box, int32_t sprite) {
    if (ui::AnimationModel* m = model(box)) m->stop_movement(sprite);
}

void attach_sprite_sound(Unit box, int32_t sprite, const Bytes& wav) {
    if (ui::AnimationModel* m = model(box)) m->attach_sound(sprite, wav);
}

void burst_sprite(Unit box, int32_t sprite, int32_t, bool play_sound) {
    if (ui::AnimationModel* m = model(box)) m->burst(sprite, play_sound);
}

int32_t find_sprite_by_tag(Unit box, const Text& tag) {
    ui::AnimationModel* m = model(box);
    return m ? m->find_by_tag(tag) : -1;
}

// Without a box this gives 0, where find_sprite_by_tag gives -1.
int32_t sprite_at_position(Unit box, int32_t position) {
    ui::AnimationModel* m = model(box);
    return m ? m->at_position(position) : 0;
}

void destroy_sprite(Unit box, int32_t sprite) {
    if (ui::AnimationModel* m = model(box)) m->destroy(sprite);
}

void destroy_all_sprites(Unit box) {
    if (ui::AnimationModel* m = model(box)) m->destroy_all();
}

}  // namespace host
