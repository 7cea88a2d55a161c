// The sprite operations of the animation box, on the box's model.
#include "animation_boxes.h"
#include "host.h"

namespace host {

int32_t create_sprite(Unit box, std::optional<Unit> template_object, int32_t left, int32_t top,
                      std::optional<bool> visible, std::optional<Text> tag) {
    ui::AnimationModel* b = ui::animation_model(box);
    if (!b) return -1;
    std::shared_ptr<const ui::SpriteFrames> picture;
    // Without a template the picture stays null, and the sprite is created without one;
    // set_sprite_picture can give it a picture later.
    if (template_object) picture = ui::template_picture(*template_object);
    // An omitted visibility means shown. The tag goes on as an optional, so no tag stays distinct
    // from an empty one.
    return b->create_sprite(std::move(picture), left, top, visible.value_or(true), std::move(tag));
}

void set_sprite_picture(Unit box, int32_t sprite, const Bytes& picture, int32_t) {
    ui::AnimationModel* b = ui::animation_model(box);
    // The sprite is looked up before the picture is decoded, so an unknown number costs no
    // decoding and changes nothing.
    if (b && b->find(sprite)) b->set_picture(sprite, ui::decode_picture(picture));
}

void set_sprite_direction(Unit box, int32_t sprite, int32_t degrees) {
    if (ui::AnimationModel* b = ui::animation_model(box)) b->set_direction(sprite, degrees);
}

// Only the step and the period reach the model; the mode and reverse arguments have no effect
// here.
void start_sprite_movement(Unit box, int32_t sprite, int32_t step, int32_t period_ms, int32_t, bool) {
    if (ui::AnimationModel* b = ui::animation_model(box)) b->start_movement(sprite, step, period_ms);
}

void stop_sprite_movement(Unit box, int32_t sprite) {
    if (ui::AnimationModel* b = ui::animation_model(box)) b->stop_movement(sprite);
}

void attach_sprite_sound(Unit box, int32_t sprite, const Bytes& wav) {
    if (ui::AnimationModel* b = ui::animation_model(box)) b->attach_sound(sprite, wav);
}

void burst_sprite(Unit box, int32_t sprite, int32_t, bool play_sound) {
    if (ui::AnimationModel* b = ui::animation_model(box)) b->burst(sprite, play_sound);
}

int32_t find_sprite_by_tag(Unit box, const Text& tag) {
    ui::AnimationModel* b = ui::animation_model(box);
    return b ? b->find_by_tag(tag) : -1;
}

int32_t sprite_at_position(Unit box, int32_t position) {
    ui::AnimationModel* b = ui::animation_model(box);
    // Without a model the answer is 0, whereas find_sprite_by_tag gives -1, so a caller cannot
    // test both results for a missing box in the same way.
    return b ? b->at_position(position) : 0;
}

void destroy_sprite(Unit box, int32_t sprite) {
    if (ui::AnimationModel* b = ui::animation_model(box)) b->destroy(sprite);
}

void destroy_all_sprites(Unit box) {
    if (ui::AnimationModel* b = ui::animation_model(box)) b->destroy_all();
}

}  // namespace host
